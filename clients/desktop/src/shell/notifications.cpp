#include "shell/notifications.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <thread>

namespace dwen::workspace {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// A service that hangs must not keep the thread forever.
constexpr int call_timeout_ms = 10000;

void report(const QString &error) {
  const QByteArray text = error.toUtf8();
  std::fprintf(stderr, "dwen: couldn't show a notification: %s\n", text.constData());
  std::fflush(stderr);
}

// Whether the service reads markup in notification bodies. When its capabilities cannot be read,
// the body is escaped all the same: showing an entity is better than running markup.
bool reads_markup(QDBusConnection &bus) {
  const QDBusMessage reply = bus.call(
      QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities")),
      QDBus::Block, call_timeout_ms);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return true;
  }
  return reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
}

}  // namespace

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

void show_notification(Notification notification) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    const QString error = bus.lastError().message();
    report(error.isEmpty() ? QStringLiteral("the session bus is not reachable") : error);
    return;
  }
  // The summary is plain text for every service and goes as written.
  if (reads_markup(bus)) {
    notification.body = escape_markup(notification.body);
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
  call << QStringLiteral("Dwen") << 0u << QStringLiteral("org.kestrum.Dwen")
       << QString::fromStdString(notification.summary) << QString::fromStdString(notification.body)
       << QStringList() << QVariantMap() << -1;
  const QDBusMessage reply = bus.call(call, QDBus::Block, call_timeout_ms);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    report(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
  } else if (reply.type() != QDBusMessage::ReplyMessage) {
    report(QStringLiteral("no answer from the notification service"));
  }
  // The returned id is not kept: later signals about the notification are of no interest.
}

void notify(Notification notification) {
  std::thread([notification = std::move(notification)]() mutable {
    show_notification(std::move(notification));
  }).detach();
}

}  // namespace dwen::workspace
