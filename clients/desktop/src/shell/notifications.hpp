// Desktop notifications through the freedesktop notification service on the session bus.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class QEventLoop;

namespace dwen::notifications {

// One desktop notification. Both texts are plain text as a person wrote them (a message
// notification: the sender's name as summary, the message text as body); never escape or mark
// them up before handing them over.
struct Notification {
  std::string summary;
  std::string body;
};

// Shows one notification (application "Dwen", icon "org.kestrum.Dwen") and returns once the
// service has answered; blocks the calling thread meanwhile, so it never runs on the UI thread.
// The summary goes as written (the notification interface never reads markup in it); the body
// is escaped ("&", "<", ">") for a service that reads markup in bodies, so it shows as written
// too. On failure writes "dwen: couldn't show a notification: {error}" to standard error and
// nothing else.
void show_notification(Notification notification);

// Shows notifications as show_notification does, each from a short-lived thread of its own, and
// owns those threads: stop() (or the destructor) cuts short every notification still waiting on
// the service and joins its thread, so no thread outlives its owner, nor the bus connection and
// the Qt globals it uses when the owner stops before they go. Any thread may call it.
class Notifier {
 public:
  Notifier() = default;
  ~Notifier();  // stop()
  Notifier(const Notifier &) = delete;
  Notifier &operator=(const Notifier &) = delete;

  // Starts the notification's thread and returns at once. Once stopped, shows nothing and writes
  // "dwen: couldn't show a notification: the application is closing".
  void notify(Notification notification);
  // Ends every notification in flight (one waiting on the service is dropped and writes nothing;
  // one still connecting to the bus ends as soon as that attempt returns) and joins every thread;
  // later notifications are refused as notify says.
  void stop();
  // The notifications started whose thread has not finished its work yet.
  std::size_t live() const;

 private:
  // One notification's thread, and the event loop it waits in while the service has the call
  // (null otherwise), which stop() quits. Guarded by `mutex_`.
  struct Flight {
    std::thread thread;
    QEventLoop *loop = nullptr;
    bool stopped = false;
    bool finished = false;
  };

  void run(Flight &flight, Notification notification);
  // Hands stop() the loop the thread waits in (null: none any more); false once stopped.
  bool attach(Flight &flight, QEventLoop *loop);
  // Joins the threads that have finished, taking them out of `flights_`.
  void reap_locked();

  mutable std::mutex mutex_;
  std::list<Flight> flights_;
  std::size_t live_ = 0;
  bool stopped_ = false;
};

// What views call, from the UI thread or any other: shows the notification through the process's
// notifier and returns at once. That notifier is stopped when the application object goes (from
// its destructor, before the bus and Qt's globals are taken down at exit), after which
// notifications are refused as Notifier::notify says; before there is an application one writes
// "dwen: couldn't show a notification: the application is not running" and shows nothing.
// Example: notify({sender_name, message_text}).
void notify(Notification notification);
// Notifier::live of the process's notifier.
std::size_t live_notifications();

// "&", "<" and ">" as character references.
std::string escape_markup(std::string_view text);

}  // namespace dwen::notifications
