// What the app view's right-hand area shows, as QML reads it.
#include "app/app.hpp"

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

namespace dwen::app {

// Precedence decides the result: an open add-server view hides whatever entry is active, and the
// index is checked before it is used. With two entries and active_index 2, the answer is Empty.
Content content_of(bool add_server, const std::vector<ServerEntry> &entries,
                   std::size_t active_index) {
  if (add_server) {
    return Content::AddServer;
  }
  if (active_index >= entries.size()) {
    return Content::Empty;
  }
  switch (entries[active_index].state) {
  case ServerState::Opening:
    return Content::Opening;
  case ServerState::Open:
    return Content::Open;
  case ServerState::SignedOut:
    return Content::SignedOut;
  case ServerState::Failed:
    return Content::Failed;
  }
  // Reached only if state holds a value outside the cases above.
  return Content::Empty;
}

// Only the error is cut to the limit, so the address and the translated sentence around it stay
// whole.
std::string failed_text(std::string_view address, std::string_view error) {
  // The error may be a server's own words: bounded before the status line wraps it.
  return i18n::fill_placeholders(
      i18n::t("Could not open {server}: {err}"),
      {{"server", address}, {"err", i18n::bound_text(error, i18n::shown_text_limit, true)}});
}

QString DwenApp::contentName() const {
  switch (content()) {
  case Content::Empty:
    return QStringLiteral("empty");
  case Content::AddServer:
    return QStringLiteral("add-server");
  case Content::Opening:
    return QStringLiteral("opening");
  case Content::Open:
    return QStringLiteral("open");
  case Content::SignedOut:
    return QStringLiteral("signed-out");
  case Content::Failed:
    return QStringLiteral("failed");
  }
  return {};
}

// The caller borrows the pointer: the add-server view or the entry keeps ownership, and set_state
// destroys the entry's view on its next state change.
sign_in::SignIn *DwenApp::contentSignIn() const {
  if (add_server_) {
    return add_server_.get();
  }
  // The unchecked index below relies on SignedOut being reported only for an active_index_ within
  // entries_, as content_of does.
  if (content() == Content::SignedOut) {
    return entries_[active_index_].sign_in.get();
  }
  return nullptr;
}

workspace::Workspace *DwenApp::contentWorkspace() const {
  return content() == Content::Open ? entries_[active_index_].workspace.get() : nullptr;
}

// Only Opening and Failed have a status line; the other states give an empty string.
QString DwenApp::statusText() const {
  switch (content()) {
  case Content::Opening:
    return QString::fromStdString(i18n::t("Opening your messages\u2026"));
  case Content::Failed: {
    const ServerEntry &entry = entries_[active_index_];
    return QString::fromStdString(failed_text(entry.address, entry.error));
  }
  default:
    return {};
  }
}

QString DwenApp::connectError() const {
  return connect_error_ ? QString::fromStdString(*connect_error_) : QString();
}

}  // namespace dwen::app
