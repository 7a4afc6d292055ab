// The dialogs' rows as QML reads them (see shell/map_row.hpp): a person to pick, a member of a
// conversation, and the status dialog's presets and clear-after choices.
#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "shell/map_row.hpp"

namespace dwen::dialog {

// A person to pick. `display_name` as in every user map, so that an avatar reads it.
struct PersonRowView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(personRow)
  Q_PROPERTY(double id READ id CONSTANT FINAL)
  Q_PROPERTY(QString display_name READ displayName CONSTANT FINAL)
  Q_PROPERTY(QString handle READ handle CONSTANT FINAL)

 public:
  double id() const { return number("id"); }
  QString displayName() const { return text("display_name"); }
  QString handle() const { return text("handle"); }
};

// A member of a conversation, with what may be done to them.
struct MemberRowView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(memberRow)
  Q_PROPERTY(double id READ id CONSTANT FINAL)
  Q_PROPERTY(QString name READ name CONSTANT FINAL)
  Q_PROPERTY(QString nameLine READ nameLine CONSTANT FINAL)
  Q_PROPERTY(QString handle READ handle CONSTANT FINAL)
  Q_PROPERTY(QString label READ label CONSTANT FINAL)
  Q_PROPERTY(bool keysChanged READ keysChanged CONSTANT FINAL)
  Q_PROPERTY(bool code READ code CONSTANT FINAL)
  Q_PROPERTY(bool remove READ remove CONSTANT FINAL)

 public:
  double id() const { return number("id"); }
  QString name() const { return text("name"); }
  QString nameLine() const { return text("nameLine"); }
  QString handle() const { return text("handle"); }
  QString label() const { return text("label"); }
  bool keysChanged() const { return value("keysChanged").toBool(); }
  bool code() const { return value("code").toBool(); }
  bool remove() const { return value("remove").toBool(); }
};

// A status to choose in one click, with when it clears.
struct StatusPresetView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(statusPreset)
  Q_PROPERTY(QString emoji READ emoji CONSTANT FINAL)
  Q_PROPERTY(QString text READ presetText CONSTANT FINAL)
  Q_PROPERTY(QString clearLabel READ clearLabel CONSTANT FINAL)

 public:
  QString emoji() const { return ui::MapRow::text("emoji"); }
  QString presetText() const { return ui::MapRow::text("text"); }
  QString clearLabel() const { return ui::MapRow::text("clearLabel"); }
};

// When a status clears.
struct ClearChoiceView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(clearChoice)
  Q_PROPERTY(QString key READ key CONSTANT FINAL)
  Q_PROPERTY(QString label READ label CONSTANT FINAL)

 public:
  QString key() const { return text("key"); }
  QString label() const { return text("label"); }
};

}  // namespace dwen::dialog
