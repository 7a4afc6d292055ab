// The account settings' rows as QML reads them (see shell/map_row.hpp): the pages of the nav,
// the notification levels and the devices.
#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>

#include "shell/map_row.hpp"

namespace dwen::settings {

// A page of the settings' nav, under its group.
struct SettingsNavView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(settingsNavRow)
  Q_PROPERTY(QString id READ id CONSTANT FINAL)
  Q_PROPERTY(QString label READ label CONSTANT FINAL)
  Q_PROPERTY(QString icon READ icon CONSTANT FINAL)
  Q_PROPERTY(QString group READ group CONSTANT FINAL)
  Q_PROPERTY(bool selectable READ selectable CONSTANT FINAL)

 public:
  QString id() const { return text("id"); }
  QString label() const { return text("label"); }
  QString icon() const { return text("icon"); }
  QString group() const { return text("group"); }
  bool selectable() const { return value("selectable").toBool(); }
};

// A notification level to choose.
struct NotifyLevelView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(notifyLevel)
  Q_PROPERTY(QString key READ key CONSTANT FINAL)
  Q_PROPERTY(QString label READ label CONSTANT FINAL)
  Q_PROPERTY(QString description READ description CONSTANT FINAL)

 public:
  QString key() const { return text("key"); }
  QString label() const { return text("label"); }
  QString description() const { return text("description"); }
};

// A signed-in device.
struct DeviceRowView : ui::MapRow {
  Q_GADGET
  QML_VALUE_TYPE(deviceRow)
  Q_PROPERTY(QString id READ id CONSTANT FINAL)
  Q_PROPERTY(QString name READ name CONSTANT FINAL)
  Q_PROPERTY(bool current READ current CONSTANT FINAL)
  Q_PROPERTY(QString when READ when CONSTANT FINAL)
  Q_PROPERTY(bool canSignOut READ canSignOut CONSTANT FINAL)
  Q_PROPERTY(QString buttonId READ buttonId CONSTANT FINAL)

 public:
  QString id() const { return text("id"); }
  QString name() const { return text("name"); }
  bool current() const { return value("current").toBool(); }
  QString when() const { return text("when"); }
  bool canSignOut() const { return value("canSignOut").toBool(); }
  QString buttonId() const { return text("buttonId"); }
};

}  // namespace dwen::settings
