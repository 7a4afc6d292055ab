// A desktop notification service on the test's private session bus: it reads body markup and
// records the summary and body of every notification it is asked to show. The record is behind a
// lock: the bus may hand the service its calls on a thread of its own.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace dwen::testing {

class FakeNotifications : public QDBusVirtualObject {
 public:
  // Takes the service's name on a connection of its own; false when there is no session bus.
  bool start() {
    bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications");
    return bus_.isConnected() &&
           bus_.registerVirtualObject("/org/freedesktop/Notifications", this) &&
           bus_.registerService("org.freedesktop.Notifications");
  }
  ~FakeNotifications() override {
    if (bus_.isConnected()) {
      bus_.unregisterObject("/org/freedesktop/Notifications");
      bus_.unregisterService("org.freedesktop.Notifications");
    }
    QDBusConnection::disconnectFromBus("fake-notifications");
  }

  // Summary and body of each notification, in the order they came.
  std::vector<std::pair<QString, QString>> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  bool holds(const QString &summary, const QString &body) const {
    const auto all = shown();
    return std::find(all.begin(), all.end(), std::pair{summary, body}) != all.end();
  }

  bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
    if (message.member() == "GetCapabilities") {
      return connection.send(message.createReply(QStringList{"body", "body-markup"}));
    }
    const QList<QVariant> args = message.arguments();
    if (message.member() == "Notify" && args.size() == 8) {
      uint id = 0;
      {
        std::lock_guard lock(mutex_);
        shown_.emplace_back(args[3].toString(), args[4].toString());
        id = uint(shown_.size());
      }
      return connection.send(message.createReply(QVariant::fromValue(id)));
    }
    return false;
  }
  QString introspect(const QString &) const override { return {}; }

 private:
  QDBusConnection bus_{QString()};
  mutable std::mutex mutex_;
  std::vector<std::pair<QString, QString>> shown_;
};

}  // namespace dwen::testing
