// The composer: the text a person writes, the tray of attachments and, in a thread's composer,
// the tick box "Also send to the conversation". It sends nothing itself: a send takes the
// trimmed text and the ready attachments, clears the composer and emits a ComposedMessage. When
// the workspace's send fails it gives the draft back with restore_draft.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/core/api/api.hpp"
#include "messages/composer_files.hpp"

namespace dwen::composer {

using composer_files::FileEntry;
using composer_files::Tray;
using composer_files::TrayItem;

struct ComposedMessage {
  std::string text;
  std::vector<FileEntry> files;
  bool broadcast = false;
  // The local id of the failed send this is, sent again unchanged; empty for a new message.
  std::string local_id = {};
  friend bool operator==(const ComposedMessage &, const ComposedMessage &) = default;
};

// The send decision: none while any item is uploading, or when the trimmed text is empty and no
// item is ready; else the trimmed text, the ready items' files in tray order (failed ones
// dropped) and the tick box's state (false without one).
std::optional<ComposedMessage> take_draft(std::string_view text, const std::vector<TrayItem> &tray,
                                          std::optional<bool> broadcast);

// The text after a failed send gave its draft back: whatever was written since, followed on a
// new line by the draft's text.
std::string restored_text(std::string_view draft, std::string_view current);

class Composer : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY placeholderChanged FINAL)
  Q_PROPERTY(
      bool hasBroadcast READ hasBroadcast WRITE setHasBroadcast NOTIFY broadcastChanged FINAL)
  Q_PROPERTY(bool broadcast READ broadcast NOTIFY broadcastChanged FINAL)
  Q_PROPERTY(QObject *tray READ trayModel CONSTANT FINAL)
  Q_PROPERTY(int trayCount READ trayCount NOTIFY trayChanged FINAL)
  // The line under the text when the attach button could not ask for files; empty otherwise.
  Q_PROPERTY(QString chooserNote READ chooserNote NOTIFY chooserNoteChanged FINAL)

 public:
  explicit Composer(QObject *parent = nullptr);
  ~Composer() override;

  QString text() const { return text_; }
  void setText(const QString &text);
  QString placeholder() const { return placeholder_; }
  bool hasBroadcast() const { return broadcast_.has_value(); }
  void setHasBroadcast(bool present);
  bool broadcast() const { return broadcast_.value_or(false); }
  QObject *trayModel() const { return model_.get(); }
  int trayCount() const { return static_cast<int>(tray_.items().size()); }
  const Tray &tray() const { return tray_; }
  QString chooserNote() const { return chooser_note_; }

  // The connection context uploads run with; the folder their sealed copies are written to.
  void set_context(core::api::ApiCtx ctx) { ctx_ = std::move(ctx); }
  void set_upload_folder(std::filesystem::path folder) { upload_folder_ = std::move(folder); }
  void set_picker(std::unique_ptr<composer_files::FilePicker> picker);

  // Enter or the send button: emits composed when take_draft allows it and clears the composer.
  Q_INVOKABLE void takeDraft();
  Q_INVOKABLE void toggleBroadcast();
  Q_INVOKABLE void requestEmoji() { emit emojiRequested(); }
  Q_INVOKABLE void attachFiles();
  // The files Qt's own dialog chose (shown where no desktop portal answers); an empty list
  // when the person closed it.
  Q_INVOKABLE void filesChosen(const QList<QUrl> &files);
  // Qt's own dialog could not be made either (a module it needs is missing): no files are
  // asked for, and the chooser note says so until the attach button is clicked again.
  Q_INVOKABLE void fileDialogFailed();
  Q_INVOKABLE void removeTrayItem(qulonglong tray_id);
  // Gives the focus to the text area and inserts the text at its caret.
  Q_INVOKABLE void insertText(const QString &text) { emit insertRequested(text); }
  Q_INVOKABLE void focusInput() { emit focusRequested(); }
  // The placeholder for a conversation (none: empty) and for a thread's reply.
  void set_placeholder(std::optional<std::string> text);
  Q_INVOKABLE void setReplyPlaceholder();

  // Picked files: one Uploading item and one upload each.
  void pick_done(const std::vector<std::filesystem::path> &paths);
  // A send of this draft failed: its text, its files (as ready items) and its tick come back.
  // Sent again unchanged, it goes with its local id.
  void restore_draft(const ComposedMessage &draft);
  // The send of that local id was taken after all: the draft given back goes again, when the
  // composer holds it as it was given back (and nothing else). True when it went.
  bool drop_restored(const std::string &local_id);

 signals:
  void composed(const dwen::composer::ComposedMessage &message);
  void emojiRequested();
  void textChanged();
  // The composer changed the text itself (cleared, given back): the text area takes it.
  void textReplaced();
  void placeholderChanged();
  void broadcastChanged();
  void trayChanged();
  void insertRequested(const QString &text);
  void focusRequested();
  // No desktop portal answered the attach button: the view opens Qt's own file dialog and
  // hands its answer to filesChosen.
  void fileDialogRequested();
  void chooserNoteChanged();

 private:
  void replace_text(QString text);
  void set_chooser_note(QString note);
  void tray_changed();

  QString text_;
  QString placeholder_;
  QString chooser_note_;
  std::optional<bool> broadcast_;
  // The last draft given back, while it may still be sent again as it was.
  std::optional<ComposedMessage> restored_;
  Tray tray_;
  std::unique_ptr<composer_files::TrayModel> model_;
  core::api::ApiCtx ctx_;
  std::optional<std::filesystem::path> upload_folder_;
  std::unique_ptr<composer_files::FilePicker> picker_;
  // The answer Qt's own dialog owes, while it is open.
  composer_files::FilePicker::Picked dialog_answer_;
};

}  // namespace dwen::composer

Q_DECLARE_METATYPE(dwen::composer::ComposedMessage)
