// The navigator's rows as QML reads them: one value type for each kind of row (the sidebar's
// rows, the list views' cards and their entries, the channel directory, the people, the signed-in
// person and the me menu), each reading the row's map (see shell/map_row.hpp). The maps are what
// the navigator builds and compares; these only type what the views bind to. Ids and counts are
// read as doubles, the numbers QML holds (qmlcachegen compiles no 64-bit integer).
#pragma once

#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "shell/map_row.hpp"

namespace dwen::navigation {

using ui::map_row_views;

// A sidebar row: a nav row, a section's header or a conversation.
struct SidebarRowView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(sidebarRow)
  Q_PROPERTY(QString type READ type CONSTANT FINAL)
  Q_PROPERTY(QString elementId READ elementId CONSTANT FINAL)
  Q_PROPERTY(int kind READ kind CONSTANT FINAL)
  Q_PROPERTY(int section READ section CONSTANT FINAL)
  Q_PROPERTY(double id READ id CONSTANT FINAL)
  Q_PROPERTY(QString label READ label CONSTANT FINAL)
  Q_PROPERTY(QString icon READ icon CONSTANT FINAL)
  Q_PROPERTY(bool selected READ selected CONSTANT FINAL)
  Q_PROPERTY(QString title READ title CONSTANT FINAL)
  Q_PROPERTY(bool open READ open CONSTANT FINAL)
  Q_PROPERTY(bool unread READ unread CONSTANT FINAL)
  Q_PROPERTY(int weight READ weight CONSTANT FINAL)
  Q_PROPERTY(double badge READ badge CONSTANT FINAL)
  Q_PROPERTY(double memberSeed READ memberSeed CONSTANT FINAL)
  Q_PROPERTY(bool memberKnown READ memberKnown CONSTANT FINAL)
  Q_PROPERTY(QVariant member READ member CONSTANT FINAL)
  Q_PROPERTY(bool memberActive READ memberActive CONSTANT FINAL)

 public:
  QString type() const { return text("type"); }
  QString elementId() const { return text("elementId"); }
  int kind() const { return value("kind").toInt(); }
  int section() const { return value("section").toInt(); }
  double id() const { return number("id"); }
  QString label() const { return text("label"); }
  QString icon() const { return text("icon"); }
  bool selected() const { return flag("selected"); }
  QString title() const { return text("title"); }
  bool open() const { return flag("open"); }
  bool unread() const { return flag("unread"); }
  // 400 when the row sets none.
  int weight() const {
    const int held = value("weight").toInt();
    return held != 0 ? held : 400;
  }
  double badge() const { return number("badge"); }
  double memberSeed() const { return ui::MapRow::member("member", "seed").toDouble(); }
  bool memberKnown() const { return ui::MapRow::member("member", "known").toBool(); }
  // The other member's user map, for the avatar, or null when the row has none.
  QVariant member() const { return value("member"); }
  bool memberActive() const { return flag("memberActive"); }
};

// A card of the Threads, Activity, Saved or Search list.
struct ListCardView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(listCard)
  Q_PROPERTY(int index READ index CONSTANT FINAL)
  Q_PROPERTY(QString elementId READ elementId CONSTANT FINAL)
  Q_PROPERTY(QString title READ title CONSTANT FINAL)
  Q_PROPERTY(QString icon READ icon CONSTANT FINAL)
  Q_PROPERTY(QString label READ label CONSTANT FINAL)
  Q_PROPERTY(bool accent READ accent CONSTANT FINAL)
  Q_PROPERTY(QString emoji READ emoji CONSTANT FINAL)
  Q_PROPERTY(QString age READ age CONSTANT FINAL)

 public:
  int index() const { return value("index").toInt(); }
  QString elementId() const { return text("elementId"); }
  QString title() const { return text("title"); }
  // "message" when the card names no icon.
  QString icon() const {
    const QString held = text("icon");
    return held.isEmpty() ? QStringLiteral("message") : held;
  }
  QString label() const { return text("label"); }
  bool accent() const { return value("accent").toBool(); }
  QString emoji() const { return text("emoji"); }
  QString age() const { return text("age"); }
};

// One message of a card: its author, and its body as the message list draws it.
struct CardEntryView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(cardEntry)
  Q_PROPERTY(bool reply READ reply CONSTANT FINAL)
  Q_PROPERTY(double authorSeed READ authorSeed CONSTANT FINAL)
  Q_PROPERTY(bool authorKnown READ authorKnown CONSTANT FINAL)
  Q_PROPERTY(QVariant author READ author CONSTANT FINAL)
  Q_PROPERTY(QString name READ name CONSTANT FINAL)
  Q_PROPERTY(QString time READ time CONSTANT FINAL)
  Q_PROPERTY(QString trustMark READ trustMark CONSTANT FINAL)
  Q_PROPERTY(bool trustMarkChanged READ trustMarkChanged CONSTANT FINAL)
  Q_PROPERTY(QString bodyKind READ bodyKind CONSTANT FINAL)
  Q_PROPERTY(QVariant blocks READ blocks CONSTANT FINAL)
  Q_PROPERTY(bool me READ me CONSTANT FINAL)
  Q_PROPERTY(QString plainText READ plainText CONSTANT FINAL)
  Q_PROPERTY(QString notice READ notice CONSTANT FINAL)

 public:
  bool reply() const { return value("reply").toBool(); }
  double authorSeed() const { return member("author", "seed").toDouble(); }
  bool authorKnown() const { return member("author", "known").toBool(); }
  QVariant author() const { return value("author"); }
  QString name() const { return text("name"); }
  QString time() const { return text("time"); }
  QString trustMark() const { return member("message", "trustMark").toString(); }
  bool trustMarkChanged() const {
    const QVariant held = member("message", "trustMarkChanged");
    return held.typeId() == QMetaType::Bool && held.toBool();
  }
  QString bodyKind() const { return member("message", "bodyKind").toString(); }
  QVariant blocks() const { return member("message", "blocks"); }
  bool me() const {
    const QVariant held = member("message", "me");
    return held.typeId() == QMetaType::Bool && held.toBool();
  }
  QString plainText() const { return member("message", "plainText").toString(); }
  QString notice() const { return member("message", "notice").toString(); }
};

// A channel of the directory.
struct DirectoryRowView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(directoryRow)
  Q_PROPERTY(double id READ id CONSTANT FINAL)
  Q_PROPERTY(QString elementId READ elementId CONSTANT FINAL)
  Q_PROPERTY(QString joinId READ joinId CONSTANT FINAL)
  Q_PROPERTY(QString icon READ icon CONSTANT FINAL)
  Q_PROPERTY(QString name READ name CONSTANT FINAL)
  Q_PROPERTY(QString purpose READ purpose CONSTANT FINAL)
  Q_PROPERTY(QString members READ members CONSTANT FINAL)
  Q_PROPERTY(bool joined READ joined CONSTANT FINAL)

 public:
  double id() const { return number("id"); }
  QString elementId() const { return text("elementId"); }
  QString joinId() const { return text("joinId"); }
  // "hash" when the row names no icon.
  QString icon() const {
    const QString held = text("icon");
    return held.isEmpty() ? QStringLiteral("hash") : held;
  }
  QString name() const { return text("name"); }
  QString purpose() const { return text("purpose"); }
  QString members() const { return text("members"); }
  bool joined() const { return flag("joined"); }
};

// A person of the People view.
struct PersonCardView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(personCard)
  Q_PROPERTY(double id READ id CONSTANT FINAL)
  Q_PROPERTY(QString elementId READ elementId CONSTANT FINAL)
  Q_PROPERTY(double userSeed READ userSeed CONSTANT FINAL)
  Q_PROPERTY(QVariant user READ user CONSTANT FINAL)
  Q_PROPERTY(QString name READ name CONSTANT FINAL)
  Q_PROPERTY(QString second READ second CONSTANT FINAL)
  Q_PROPERTY(bool own READ own CONSTANT FINAL)
  Q_PROPERTY(bool active READ active CONSTANT FINAL)

 public:
  double id() const { return number("id"); }
  QString elementId() const { return text("elementId"); }
  double userSeed() const { return member("user", "seed").toDouble(); }
  // The person's user map, for the avatar, or null when the card has none.
  QVariant user() const { return value("user"); }
  QString name() const { return text("name"); }
  QString second() const { return text("second"); }
  bool own() const { return flag("own"); }
  bool active() const { return flag("active"); }
};

// The signed-in person, as the sidebar's me button and the me menu draw them. `display_name`
// as in every user map, so that an avatar reads it as it reads the others.
struct SignedInView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(signedIn)
  Q_PROPERTY(double seed READ seed CONSTANT FINAL)
  Q_PROPERTY(QString display_name READ displayName CONSTANT FINAL)
  Q_PROPERTY(QString handle READ handle CONSTANT FINAL)
  Q_PROPERTY(bool active READ active CONSTANT FINAL)

 public:
  double seed() const { return value("seed").toDouble(); }
  QString displayName() const { return text("display_name"); }
  QString handle() const { return text("handle"); }
  bool active() const { return flag("active"); }
};

// What the me menu shows.
struct MeMenuView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(meMenuView)
  Q_PROPERTY(QString name READ name CONSTANT FINAL)
  Q_PROPERTY(bool active READ active CONSTANT FINAL)
  Q_PROPERTY(QString presence READ presence CONSTANT FINAL)
  Q_PROPERTY(QString statusEmoji READ statusEmoji CONSTANT FINAL)
  Q_PROPERTY(QString statusLabel READ statusLabel CONSTANT FINAL)
  Q_PROPERTY(bool statusSet READ statusSet CONSTANT FINAL)
  Q_PROPERTY(bool offerClear READ offerClear CONSTANT FINAL)
  Q_PROPERTY(bool away READ away CONSTANT FINAL)
  Q_PROPERTY(QString awayIcon READ awayIcon CONSTANT FINAL)
  Q_PROPERTY(QString awayLabel READ awayLabel CONSTANT FINAL)
  Q_PROPERTY(QString pauseIcon READ pauseIcon CONSTANT FINAL)
  Q_PROPERTY(QString pauseLabel READ pauseLabel CONSTANT FINAL)
  Q_PROPERTY(bool admin READ admin CONSTANT FINAL)

 public:
  QString name() const { return text("name"); }
  bool active() const { return flag("active"); }
  QString presence() const { return text("presence"); }
  QString statusEmoji() const { return text("statusEmoji"); }
  QString statusLabel() const { return text("statusLabel"); }
  bool statusSet() const { return value("statusSet").toBool(); }
  bool offerClear() const { return flag("offerClear"); }
  bool away() const { return flag("away"); }
  QString awayIcon() const { return text("awayIcon"); }
  QString awayLabel() const { return text("awayLabel"); }
  QString pauseIcon() const { return text("pauseIcon"); }
  QString pauseLabel() const { return text("pauseLabel"); }
  bool admin() const { return flag("admin"); }
};

// One choice of the me menu's pause list.
struct PauseChoiceView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(pauseChoice)
  Q_PROPERTY(QString elementId READ elementId CONSTANT FINAL)
  Q_PROPERTY(QString label READ label CONSTANT FINAL)

 public:
  QString elementId() const { return text("elementId"); }
  QString label() const { return text("label"); }
};

}  // namespace dwen::navigation
