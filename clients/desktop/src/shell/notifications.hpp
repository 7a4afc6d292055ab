// Desktop notifications through the freedesktop notification service on the session bus.
#pragma once

#include <string>
#include <string_view>

namespace dwen::workspace {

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

// What views call, from the UI thread or any other: shows the notification from a short-lived
// thread of its own and returns at once. Example: notify({sender_name, message_text}).
void notify(Notification notification);

// "&", "<" and ">" as character references.
std::string escape_markup(std::string_view text);

}  // namespace dwen::workspace
