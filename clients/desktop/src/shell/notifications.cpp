#include "shell/notifications.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

namespace dwen::notifications {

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

// Whether the service reads markup in notification bodies, from its answer to GetCapabilities.
// When its capabilities cannot be read, the body is escaped all the same: showing an entity is
// better than running markup.
bool reads_markup(const QDBusMessage &reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return true;
  }
  return reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
}

// Hands the owner of a notification the event loop its thread waits in (null: none any more), so
// that the owner can cut the wait short; false once the owner wants the notification no more,
// and then nothing more is sent or written.
using Attach = std::function<bool(QEventLoop *)>;

// The way of one notification to the service, on the calling thread. Each call waits for its
// answer in an event loop of this thread, which the owner may quit.
void deliver(Notification notification, const Attach &attach) {
  // Connecting (an autolaunch of the bus, say) is the one step that cannot be cut short.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    if (attach(nullptr)) {
      const QString error = bus.lastError().message();
      report(error.isEmpty() ? QStringLiteral("the session bus is not reachable") : error);
    }
    return;
  }
  QEventLoop loop;
  // Detached before the loop goes, so that the owner never quits a loop that is gone.
  struct Detach {
    const Attach &attach;
    ~Detach() { (void)attach(nullptr); }
  } detach{attach};
  // The answer to `call`, none when the owner cut the wait short.
  const auto answer = [&](const QDBusMessage &call) -> std::optional<QDBusMessage> {
    if (!attach(&loop)) {
      return std::nullopt;
    }
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, call_timeout_ms));
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished()) {
      loop.exec();
    }
    if (!watcher.isFinished()) {
      return std::nullopt;
    }
    return watcher.reply();
  };

  const auto capabilities = answer(
      QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities")));
  if (!capabilities) {
    return;
  }
  // The summary is plain text for every service and goes as written.
  if (reads_markup(*capabilities)) {
    notification.body = escape_markup(notification.body);
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
  call << QStringLiteral("Dwen") << 0u << QStringLiteral("org.kestrum.Dwen")
       << QString::fromStdString(notification.summary) << QString::fromStdString(notification.body)
       << QStringList() << QVariantMap() << -1;
  const auto reply = answer(call);
  if (!reply) {
    return;
  }
  if (reply->type() == QDBusMessage::ErrorMessage) {
    report(reply->errorMessage().isEmpty() ? reply->errorName() : reply->errorMessage());
  } else if (reply->type() != QDBusMessage::ReplyMessage) {
    report(QStringLiteral("no answer from the notification service"));
  }
  // The returned id is not kept: later signals about the notification are of no interest.
}

void stop_process_notifier();

// Made on first use and never destroyed: a destructor at exit would run after the bus's own
// teardown has begun. The application's end stops it instead (post routines run in the
// application object's destructor), which ends and joins its threads.
Notifier &process_notifier() {
  static Notifier *const notifier = [] {
    qAddPostRoutine(stop_process_notifier);
    return new Notifier;
  }();
  return *notifier;
}

void stop_process_notifier() {
  process_notifier().stop();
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
  deliver(std::move(notification), [](QEventLoop *) { return true; });
}

// ---- Notifier ----------------------------------------------------------------------------------

Notifier::~Notifier() {
  stop();
}

void Notifier::notify(Notification notification) {
  std::lock_guard lock(mutex_);
  reap_locked();
  if (stopped_) {
    report(QStringLiteral("the application is closing"));
    return;
  }
  Flight &flight = flights_.emplace_back();
  ++live_;
  // The thread reaches its flight only under the lock, which is held until it is filled in.
  flight.thread = std::thread([this, &flight, notification = std::move(notification)]() mutable {
    run(flight, std::move(notification));
  });
}

void Notifier::run(Flight &flight, Notification notification) {
  deliver(std::move(notification),
          [this, &flight](QEventLoop *loop) { return attach(flight, loop); });
  std::lock_guard lock(mutex_);
  flight.finished = true;
  --live_;
}

bool Notifier::attach(Flight &flight, QEventLoop *loop) {
  std::lock_guard lock(mutex_);
  flight.loop = flight.stopped ? nullptr : loop;
  return !flight.stopped;
}

void Notifier::reap_locked() {
  // A finished thread takes the lock no more: it is ending, and the join is short.
  for (auto it = flights_.begin(); it != flights_.end();) {
    if (it->finished) {
      it->thread.join();
      it = flights_.erase(it);
    } else {
      ++it;
    }
  }
}

void Notifier::stop() {
  std::list<Flight> ending;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (Flight &flight : flights_) {
      flight.stopped = true;
      if (flight.loop != nullptr) {
        // Queued, so the quit runs on the loop's own thread, and a loop between two calls quits
        // as soon as it runs again.
        QMetaObject::invokeMethod(flight.loop, &QEventLoop::quit, Qt::QueuedConnection);
      }
    }
    // The threads still reach their flights (under the lock) until they are joined below.
    ending.splice(ending.end(), flights_);
  }
  for (Flight &flight : ending) {
    flight.thread.join();
  }
}

std::size_t Notifier::live() const {
  std::lock_guard lock(mutex_);
  return live_;
}

// ---- The process's notifier --------------------------------------------------------------------

void notify(Notification notification) {
  if (QCoreApplication::instance() == nullptr) {
    report(QStringLiteral("the application is not running"));
    return;
  }
  process_notifier().notify(std::move(notification));
}

std::size_t live_notifications() {
  return process_notifier().live();
}

}  // namespace dwen::notifications
