// What every modal view shares: the input reading of the dialogs and settings, and the base of
// the view-models with the create request of the new-channel and new-message dialogs (the
// frame's Escape rule is the shell's, shell/modal.hpp). The two event types through which modals
// talk to the workspace that opened them are the workspace's (workspace/dialog_events.hpp).
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/api/records.hpp"
#include "workspace/dialog_events.hpp"

namespace dwen::dialog {

// An input's text with Unicode white space removed at both ends.
std::string input_text(std::string_view text);
std::string input_text(const QString &text);

// Every modal view-model: one close action, and a signal for the view that the modal is done
// (closed, or finished with its result), so that the frame can hand focus back.
class Modal : public QObject {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  explicit Modal(QObject *parent = nullptr) : QObject(parent) {}

  // The close button and the Escape key.
  Q_INVOKABLE virtual void requestClose() = 0;

 signals:
  void finished();
};

// A modal that talks to its workspace through DialogEvent.
class Dialog : public dwen::dialog::Modal {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(QString error READ error NOTIFY stateChanged FINAL)
  Q_PROPERTY(bool busy READ busy NOTIFY stateChanged FINAL)

 public:
  explicit Dialog(QObject *parent = nullptr) : Modal(parent) {}

  void requestClose() override;

  QString error() const { return error_; }
  bool busy() const { return busy_; }

  // Emits the event; Close and Created also tell the view that the dialog is done.
  void emit_dialog_event(workspace::DialogEvent event);

 signals:
  void dialogEvent(const dwen::workspace::DialogEvent &event);
  void stateChanged();

 protected:
  void set_error(QString error);
  void set_busy(bool busy);
  // The result of a request that closes the dialog on success: busy cleared; success emits
  // Close, failure shows the error's text.
  void close_or_show(core::api::Result<void> result);

  QString error_;
  bool busy_ = false;
};

// The create request of the new-channel and new-message dialogs: refused while busy (nothing is
// sent and the error line stays); otherwise busy, error cleared, and the POST started on the I/O
// runtime. The result reaches `on_created` only while the dialog still exists.
class CreateDialog : public dwen::dialog::Dialog {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  explicit CreateDialog(core::api::ApiCtx api, QObject *parent = nullptr)
      : Dialog(parent), api_(std::move(api)) {}

  // Gives false when the request was refused because one is in flight.
  bool submit_create(std::string path, boost::json::value body);

  const core::api::ApiCtx &api() const { return api_; }

 protected:
  // busy cleared; success emits Created, failure sets the error line.
  void on_created(core::api::Result<core::conversation::Conversation> result);

  core::api::ApiCtx api_;
};

// The I/O job of both create dialogs.
boost::asio::awaitable<core::api::Result<core::conversation::Conversation>>
create_conversation_task(core::api::ApiCtx api, std::string path, boost::json::value body);

}  // namespace dwen::dialog
