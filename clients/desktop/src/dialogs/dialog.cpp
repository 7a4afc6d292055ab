/*
 * Holds the behaviour the dialogs share: trimming input, tracking the busy flag and error line,
 * and turning results into events. A request sets busy, and its result clears it and either emits
 * an event that ends the dialog or shows the error's text. The view follows through stateChanged,
 * while dialogEvent goes out before finished.
 */
#include "dialogs/dialog.hpp"

#include "dwen/i18n/text.hpp"
#include "shell/io.hpp"

namespace dwen::dialog {

std::string input_text(std::string_view text) {
  return std::string(i18n::trim_white_space(text));
}

std::string input_text(const QString &text) {
  return input_text(text.toStdString());
}

void Dialog::requestClose() {
  emit_dialog_event(workspace::DialogEvent{workspace::DialogEvent::Close{}});
}

void Dialog::emit_dialog_event(workspace::DialogEvent event) {
  // Showing a security code is the one event that leaves the dialog open.
  const bool done = event.tag() != workspace::DialogEvent::Tag::ShowSecurityCode;
  emit dialogEvent(event);
  if (done) {
    emit finished();
  }
}

void Dialog::set_error(QString error) {
  // An unchanged value emits nothing, which spares listeners such as Members from rebuilding their
  // rows.
  if (error_ != error) {
    error_ = std::move(error);
    emit stateChanged();
  }
}

void Dialog::set_busy(bool busy) {
  if (busy_ != busy) {
    busy_ = busy;
    emit stateChanged();
  }
}

void Dialog::close_or_show(core::api::Result<void> result) {
  // busy_ is written directly rather than through set_busy, so that one stateChanged covers both
  // the flag and the error.
  busy_ = false;
  if (result) {
    emit stateChanged();
    emit_dialog_event(workspace::DialogEvent{workspace::DialogEvent::Close{}});
    return;
  }
  error_ = QString::fromStdString(result.error().message);
  emit stateChanged();
}

// The parameters are taken by value so that the coroutine's frame owns them while it is suspended;
// references could outlive what the caller passed.
boost::asio::awaitable<core::api::Result<core::conversation::Conversation>>
create_conversation_task(core::api::ApiCtx api, std::string path, boost::json::value body) {
  co_return co_await core::conversation::create_conversation(std::move(api), std::move(path),
                                                             std::move(body));
}

bool CreateDialog::submit_create(std::string path, boost::json::value body) {
  // The flag is set before the request starts, so a second click while the first is in flight
  // returns false and cannot create a second conversation.
  if (busy_) {
    return false;
  }
  busy_ = true;
  error_.clear();
  emit stateChanged();
  io::run_io(this, create_conversation_task(api_, std::move(path), std::move(body)),
             [this](core::api::Result<core::conversation::Conversation> result) {
               on_created(std::move(result));
             });
  return true;
}

void CreateDialog::on_created(core::api::Result<core::conversation::Conversation> result) {
  busy_ = false;
  // On failure no event is emitted: the dialog stays open with the error, and with busy cleared
  // the user can submit again.
  if (result) {
    emit stateChanged();
    emit_dialog_event(workspace::DialogEvent{workspace::DialogEvent::Created{std::move(*result)}});
    return;
  }
  error_ = QString::fromStdString(result.error().message);
  emit stateChanged();
}

}  // namespace dwen::dialog
