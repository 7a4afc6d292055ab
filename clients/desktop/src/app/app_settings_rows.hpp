// The app settings' rows as QML reads them (see shell/map_row.hpp): the pages of the nav, the
// connect servers and the signed-in servers.
#pragma once

#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "shell/map_row.hpp"

namespace dwen::app_settings {

// A page of the nav.
struct AppNavView : ui::MapRow {
  // Reads the maps built by AppSettings::navRows, so the key strings below must match the ones
  // used there. Q_GADGET gives properties without signals: a row never reports a change itself,
  // and new rows arrive when the whole list is read again. The macro also leaves the access
  // private, hence the "public:" further down.
  Q_GADGET
  QML_VALUE_TYPE(appNavRow)
  Q_PROPERTY(int page READ page CONSTANT FINAL)
  Q_PROPERTY(QString label READ label CONSTANT FINAL)
  Q_PROPERTY(QString icon READ icon CONSTANT FINAL)
  Q_PROPERTY(bool selected READ selected CONSTANT FINAL)

 public:
  int page() const { return value("page").toInt(); }
  QString label() const { return text("label"); }
  QString icon() const { return text("icon"); }
  bool selected() const { return value("selected").toBool(); }
};

// A connect server.
struct ConnectRowView : ui::MapRow {
  // The keys here pair with those of AppSettings::connectRows.
  Q_GADGET
  QML_VALUE_TYPE(connectRow)
  Q_PROPERTY(QString host READ host CONSTANT FINAL)
  Q_PROPERTY(bool builtin READ builtin CONSTANT FINAL)
  Q_PROPERTY(QString removeId READ removeId CONSTANT FINAL)

 public:
  QString host() const { return text("host"); }
  bool builtin() const { return value("builtin").toBool(); }
  // Empty on the built-in row, which can't be removed.
  QString removeId() const { return text("removeId"); }
};

// A server the app is signed in to.
struct ServerRowView : ui::MapRow {
  // The keys here pair with those of AppSettings::serverRows.
  Q_GADGET
  QML_VALUE_TYPE(serverRow)
  Q_PROPERTY(QString address READ address CONSTANT FINAL)
  Q_PROPERTY(QString label READ label CONSTANT FINAL)
  Q_PROPERTY(QString detail READ detail CONSTANT FINAL)
  Q_PROPERTY(bool admin READ admin CONSTANT FINAL)
  Q_PROPERTY(QString adminId READ adminId CONSTANT FINAL)
  Q_PROPERTY(QString signOutId READ signOutId CONSTANT FINAL)
  Q_PROPERTY(QVariant icon READ icon CONSTANT FINAL)
  Q_PROPERTY(bool hasIcon READ hasIcon CONSTANT FINAL)

 public:
  QString address() const { return text("address"); }
  QString label() const { return text("label"); }
  QString detail() const { return text("detail"); }
  bool admin() const { return value("admin").toBool(); }
  QString adminId() const { return text("adminId"); }
  QString signOutId() const { return text("signOutId"); }
  // Handed on as the QVariant it came in, which holds a QImage, possibly a null one; hasIcon says
  // whether there is a picture to draw.
  QVariant icon() const { return value("icon"); }
  bool hasIcon() const { return value("hasIcon").toBool(); }
};

}  // namespace dwen::app_settings
