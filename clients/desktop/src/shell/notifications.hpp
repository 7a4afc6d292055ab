// Desktop notifications through the freedesktop notification service on the session bus.
#pragma once

#include <string>
#include <string_view>

namespace dwen::workspace {

struct Notification {
  std::string summary;
  std::string body;
};

// Shows one notification (application "Dwen", icon "org.kestrum.Dwen") and returns once the
// service has answered; blocks the calling thread meanwhile, so it never runs on the UI thread.
// A service that reads markup gets the texts with "&", "<" and ">" escaped, so that it shows
// them as written. On failure writes "dwen: couldn't show a notification: {error}" to standard
// error and nothing else.
void show_notification(Notification notification);

// Shows a notification from a short-lived thread of its own and returns at once.
void notify(Notification notification);

// "&", "<" and ">" as character references.
std::string escape_markup(std::string_view text);

}  // namespace dwen::workspace
