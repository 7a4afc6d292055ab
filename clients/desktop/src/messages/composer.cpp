/*
 * Holds an unsent message and hands it out as one value. Picked files enter the tray at once and
 * upload in the background, and a send is refused while one is still uploading. Taking a draft
 * empties the composer before the signal goes out. A draft that comes back is merged with what was
 * typed since; if it has a local id it is remembered, to be resent under that id or withdrawn
 * later if still untouched.
 */
#include "messages/composer.hpp"

#include "dwen/core/files/uploads.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "shell/io.hpp"

#include <utility>

namespace dwen::composer {

// One item still uploading blocks the send even when there is text, and failed items alone do not
// count as content.
std::optional<ComposedMessage> take_draft(std::string_view text, const std::vector<TrayItem> &tray,
                                          std::optional<bool> broadcast) {
  ComposedMessage message;
  for (const auto &item : tray) {
    switch (item.state) {
    case TrayItem::State::Uploading:
      return std::nullopt;
    case TrayItem::State::Ready:
      if (item.file) {
        message.files.push_back(*item.file);
      }
      break;
    case TrayItem::State::Failed:
      break;
    }
  }
  message.text = std::string(i18n::trim_white_space(text));
  if (message.text.empty() && message.files.empty()) {
    return std::nullopt;
  }
  message.broadcast = broadcast.value_or(false);
  return message;
}

std::string restored_text(std::string_view draft, std::string_view current) {
  if (i18n::trim_white_space(current).empty()) {
    return std::string(draft);
  }
  // A message of files alone has no text to add, so no stray line break is left. Otherwise "wait"
  // typed since and the draft "hi" give "wait", a line break and "hi".
  if (draft.empty()) {
    return std::string(current);
  }
  std::string text(current);
  text += '\n';
  text += draft;
  return text;
}

Composer::Composer(QObject *parent)
    : QObject(parent), model_(std::make_unique<composer_files::TrayModel>(tray_)),
      picker_(composer_files::portal_picker(
          [this](QObject *, composer_files::FilePicker::Picked picked) {
            // Stored before the signal, so a view that answers at once finds it in filesChosen.
            dialog_answer_ = std::move(picked);
            emit fileDialogRequested();
          })) {}

Composer::~Composer() = default;

void Composer::setText(const QString &text) {
  if (text_ == text) {
    return;
  }
  text_ = text;
  emit textChanged();
}

void Composer::replace_text(QString text) {
  const bool changed = text_ != text;
  text_ = std::move(text);
  if (changed) {
    emit textChanged();
  }
  emit textReplaced();
}

void Composer::setHasBroadcast(bool present) {
  if (present == broadcast_.has_value()) {
    return;
  }
  // A box that appears starts unticked; setting the same presence again returns above and keeps
  // the tick.
  broadcast_ = present ? std::optional(false) : std::nullopt;
  emit broadcastChanged();
}

void Composer::set_picker(std::unique_ptr<composer_files::FilePicker> picker) {
  picker_ = std::move(picker);
}

void Composer::tray_changed() {
  model_->refresh();
  emit trayChanged();
}

void Composer::takeDraft() {
  auto message = take_draft(text_.toStdString(), tray_.items(), broadcast_);
  if (!message) {
    return;
  }
  // The same text and files as the draft given back count as a resend under the earlier local id;
  // after an edit to either, the message goes out with an empty one.
  if (restored_ && restored_->text == message->text && restored_->files == message->files) {
    message->local_id = restored_->local_id;
  }
  restored_.reset();
  replace_text(QString());
  tray_.clear();
  tray_changed();
  if (broadcast_) {
    broadcast_ = false;
    emit broadcastChanged();
  }
  // Comes last: if a listener called restore_draft at once, clearing afterwards would wipe the
  // draft it gave back.
  emit composed(*message);
}

void Composer::toggleBroadcast() {
  if (broadcast_) {
    broadcast_ = !*broadcast_;
    emit broadcastChanged();
  }
}

void Composer::attachFiles() {
  set_chooser_note(QString());
  if (!picker_) {
    return;
  }
  // The chooser may answer after this composer is gone; the QPointer is then null and the answer
  // is dropped.
  QPointer<Composer> self(this);
  picker_->pick(this, [self](std::vector<std::filesystem::path> paths) {
    if (!self.isNull()) {
      self->pick_done(paths);
    }
  });
}

void Composer::filesChosen(const QList<QUrl> &files) {
  auto answer = std::exchange(dialog_answer_, nullptr);
  auto paths = composer_files::local_paths(files);
  if (answer && !paths.empty()) {
    answer(std::move(paths));
  }
}

void Composer::fileDialogFailed() {
  dialog_answer_ = nullptr;
  set_chooser_note(QString::fromStdString(
      i18n::t("Files cannot be attached here: no file chooser could be opened.")));
}

void Composer::set_chooser_note(QString note) {
  if (chooser_note_ != note) {
    chooser_note_ = std::move(note);
    emit chooserNoteChanged();
  }
}

void Composer::removeTrayItem(qulonglong tray_id) {
  if (tray_.remove(tray_id)) {
    tray_changed();
  }
}

void Composer::set_placeholder(std::optional<std::string> text) {
  placeholder_ = QString::fromStdString(text.value_or(std::string()));
  emit placeholderChanged();
  emit focusRequested();
}

void Composer::setReplyPlaceholder() {
  set_placeholder(i18n::t("Reply…"));
}

void Composer::pick_done(const std::vector<std::filesystem::path> &paths) {
  if (paths.empty()) {
    return;
  }
  for (const auto &path : paths) {
    std::string name = composer_files::display_name(path);
    // The item is in the tray before its upload begins, so a send in between is held back. The id
    // ties the later result to this item.
    const std::uint64_t id = tray_.add(name, composer_files::file_size(path));
    tray_changed();
    std::filesystem::path folder;
    if (upload_folder_) {
      folder = *upload_folder_;
    } else if (auto made = core::uploads::private_picture_folder()) {
      folder = *made;
    } else {
      tray_.record(id, std::unexpected(core::api::ApiError{made.error(), std::nullopt}));
      tray_changed();
      continue;
    }
    io::run_io(this,
               core::uploads::upload_file(ctx_, path, std::move(name), std::move(folder),
                                          io::io_runtime().blocking().get_executor()),
               [this, id](core::api::Result<FileEntry> result) {
                 if (tray_.record(id, result)) {
                   tray_changed();
                 }
               });
  }
}

void Composer::restore_draft(const ComposedMessage &draft) {
  restored_.reset();
  if (!draft.local_id.empty()) {
    restored_ = draft;
  }
  replace_text(QString::fromStdString(restored_text(draft.text, text_.toStdString())));
  if (!draft.files.empty()) {
    for (const auto &file : draft.files) {
      // A negative size becomes 0; cast directly, -1 would turn into 18446744073709551615.
      tray_.add_ready(file, file.size < 0 ? 0 : static_cast<std::uint64_t>(file.size));
    }
    tray_changed();
  }
  // The tick is set here but not removed, so one made since stays; without a box the draft's tick
  // is ignored.
  if (broadcast_ && draft.broadcast) {
    broadcast_ = true;
    emit broadcastChanged();
  }
}

bool Composer::drop_restored(const std::string &local_id) {
  if (!restored_ || restored_->local_id != local_id) {
    return false;
  }
  const auto held = take_draft(text_.toStdString(), tray_.items(), std::nullopt);
  // take_draft leaves failed items out, so the tray count is compared too: one restored file plus
  // one failed item gives equal files but 1 against 2 items, and the composer is left alone. An
  // upload in progress yields no draft, with the same outcome.
  const bool unchanged = held && held->text == restored_->text && held->files == restored_->files &&
                         held->files.size() == tray_.items().size();
  if (!unchanged) {
    return false;
  }
  restored_.reset();
  replace_text(QString());
  tray_.clear();
  tray_changed();
  return true;
}

}  // namespace dwen::composer
