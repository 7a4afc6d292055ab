/*
 * Joins a workspace to its message views: it builds the rows for the workspace's lists, passes
 * drafts from the two composers to it, and carries out what a reader does on a message.
 * setWorkspace() comes first, since it registers this object as the row source and gives the
 * composers, downloads and reaction toggler their API context. Lists then ask for rows through
 * row(), slim() and restore(), the building ones sharing fields_at(). Actions from a view arrive
 * with a message id, which find() looks up in the open list and the thread list.
 */
#include "messages/workspace_messages.hpp"

#include <QUrl>

#include "dwen/i18n/i18n.hpp"
#include "messages/emoji_picker.hpp"
#include "messages/message_row.hpp"
#include "shell/theme.hpp"

namespace dwen::messages {

WorkspaceMessages::WorkspaceMessages(QObject *parent) : QObject(parent) {
  thread_.setHasBroadcast(true);
  connect(&downloads_, &message_files::Downloads::failed, this, [this](const QString &text) {
    if (workspace_) {
      workspace_->set_error(text.toStdString());
    }
  });
  connect(&toggler_, &reactions::Toggler::done, this, [this](qint64, const QString &error) {
    if (!workspace_) {
      return;
    }
    if (!error.isEmpty()) {
      workspace_->set_error(error.toStdString(), workspace::ErrorKind::Reaction);
      // The error is read back from the workspace, so the later comparison is with what it really
      // holds and not with the text sent to it.
      reaction_error_ = workspace_->error();
    } else if (reaction_error_ && workspace_->error() == *reaction_error_) {
      workspace_->dismissError();
      reaction_error_.reset();
    }
  });
  connect_composer(pane_, workspace::ComposerSlot::Pane);
  connect_composer(thread_, workspace::ComposerSlot::Thread);
  // The bodies' runs carry the palette's colours.
  connect(theme::Theme::instance(), &theme::Theme::paletteChanged, this, [this] {
    if (workspace_) {
      workspace_->touch_rows();
    }
  });
}

// The workspace can outlive this object, so it must not keep it as its row source.
WorkspaceMessages::~WorkspaceMessages() {
  if (workspace_) {
    workspace_->set_row_source(nullptr);
  }
}

// The slot is captured by value and picks the send path; the composer is captured by reference and
// must live as long as the connections, as the members pane_ and thread_ do.
void WorkspaceMessages::connect_composer(composer::Composer &composer,
                                         workspace::ComposerSlot slot) {
  connect(&composer, &composer::Composer::composed, this,
          [this, slot](const composer::ComposedMessage &message) {
            if (!workspace_) {
              return;
            }
            workspace::Draft draft{message.text, message.files, message.broadcast,
                                   message.local_id};
            if (slot == workspace::ComposerSlot::Pane) {
              workspace_->on_composer_send(std::move(draft));
            } else {
              workspace_->thread_on_composer_send(std::move(draft));
            }
          });
  connect(&composer, &composer::Composer::emojiRequested, this, [this, &composer] {
    open_picker(QString::fromStdString(i18n::t("Insert an emoji")),
                [this, &composer](const QString &emoji) {
                  if (workspace_) {
                    workspace_->closeDialog();
                  }
                  composer.insertText(emoji);
                });
  });
}

// An object that is not a Workspace casts to null and so detaches the current one. Giving the same
// workspace again returns early, with no second registration and no signal.
void WorkspaceMessages::setWorkspace(QObject *object) {
  auto *workspace = qobject_cast<workspace::Workspace *>(object);
  if (workspace_ == workspace) {
    return;
  }
  if (workspace_) {
    // Taken back from the old workspace before the pointer is replaced, or it would go on asking
    // this object for rows of a workspace it no longer serves.
    workspace_->set_row_source(nullptr);
  }
  workspace_ = workspace;
  if (workspace_) {
    workspace_->set_row_source(this);
    const auto &api = workspace_->connection().api;
    pane_.set_context(api);
    thread_.set_context(api);
    downloads_.set_context(api);
    toggler_.set_context(api);
    auto composer_of = [this](workspace::ComposerSlot slot) -> composer::Composer & {
      return slot == workspace::ComposerSlot::Pane ? pane_ : thread_;
    };
    // The callbacks are given by position: placeholder, focus, emptiness test, draft restore, drop
    // of a restored draft. Each holds its own copy of composer_of, which outlives this function
    // but still refers to this object.
    workspace_->set_composer_host({
        [composer_of](workspace::ComposerSlot slot, std::string text) {
          composer_of(slot).set_placeholder(std::move(text));
        },
        [composer_of](workspace::ComposerSlot slot) { composer_of(slot).focusInput(); },
        [composer_of](workspace::ComposerSlot slot) {
          auto &c = composer_of(slot);
          // Blank text with an empty tray counts as empty: three spaces and no file do, while a
          // single attached file with no text does not.
          return c.text().trimmed().isEmpty() && c.tray().empty();
        },
        [composer_of](workspace::ComposerSlot slot, workspace::Draft draft) {
          composer_of(slot).restore_draft({std::move(draft.text), std::move(draft.files),
                                           draft.broadcast, std::move(draft.local_id)});
        },
        [composer_of](workspace::ComposerSlot slot, const std::string &local_id) {
          composer_of(slot).drop_restored(local_id);
        },
    });
    pane_.set_placeholder(workspace_->composerPlaceholder().toStdString());
  }
  emit workspaceChanged();
}

// Needs a workspace and an index inside the list, neither of which is checked here: row() and
// restore() test both before calling.
RowFields WorkspaceMessages::fields_at(const workspace::MessageList &list, std::size_t at) const {
  const auto &entries = list.entries();
  const auto &state = workspace_->state();
  const RowContext context{state.users,
                           state.conversations,
                           {state.me.id, state.me.is_admin},
                           workspace_->trust_flags()};
  const auto &entry = entries[at];
  // The entry's text was parsed when it was made: its blocks are built from that parse (an entry
  // made without one, or whose list let it go, is parsed here).
  return build_row_fields(at > 0 ? &entries[at - 1].message : nullptr, entry.message, entry.body,
                          entry.previews, at, entries.size(), &list == workspace_->threadList(),
                          context, entry.blocks.empty() ? nullptr : &entry.blocks);
}

// Brings the held row up to date, or makes one when held is null or of another type. An index
// outside the list gives back held untouched: with 3 entries, 0 to 2 are accepted.
QObject *WorkspaceMessages::row(workspace::MessageList &list, int index, QObject *held) {
  if (!workspace_ || index < 0 || index >= list.count()) {
    return held;
  }
  ++rows_built_;
  RowFields fields = fields_at(list, static_cast<std::size_t>(index));
  if (auto *row = qobject_cast<MessageRowData *>(held)) {
    row->set(std::move(fields));
    return row;
  }
  // The list must be the parent, because a slimmed row finds its way back to its fields through
  // parent().
  return new MessageRowData(std::move(fields), &list);
}

bool WorkspaceMessages::slim(QObject *row) {
  auto *data = qobject_cast<MessageRowData *>(row);
  if (data == nullptr) {
    return false;
  }
  data->slim();
  return true;
}

// Refills a slimmed row without any signal, so it suits only an entry that has not changed; a
// changed one has to go through row(), whose set() announces the differences.
void WorkspaceMessages::restore(workspace::MessageList &list, int index, QObject *held) {
  auto *data = qobject_cast<MessageRowData *>(held);
  if (!workspace_ || data == nullptr || index < 0 || index >= list.count()) {
    (void)row(list, index, held);
    return;
  }
  data->restore(fields_at(list, static_cast<std::size_t>(index)));
}

// The open list is searched first, so a message present in both lists gives the open list's entry.
// The pointer leads into that list and should be used at once, not kept.
const workspace::MessageListEntry *WorkspaceMessages::find(std::int64_t message_id) const {
  if (!workspace_) {
    return nullptr;
  }
  for (auto *list : {workspace_->openList(), workspace_->threadList()}) {
    if (list != nullptr) {
      if (const auto *entry = list->find(message_id)) {
        return entry;
      }
    }
  }
  return nullptr;
}

void WorkspaceMessages::openFile(qint64 message_id, qint64 file_id, bool reveal) {
  const auto *entry = find(message_id);
  if (entry == nullptr) {
    return;
  }
  // Files are looked for only in a rich body; with another kind of body, or an unknown file id,
  // nothing happens.
  if (const auto *rich = std::get_if<MessageBody::Rich>(&entry->body.value)) {
    for (const auto &file : rich->files) {
      if (file.id == file_id) {
        reveal ? downloads_.save_file(file) : downloads_.open_picture(file);
        return;
      }
    }
  }
}

// The outcome comes back later through the toggler's done signal, handled in the constructor.
void WorkspaceMessages::toggleReaction(qint64 message_id, const QString &emoji, bool add) {
  toggler_.toggle(message_id, emoji.toStdString(), add);
}

void WorkspaceMessages::openThread(qint64 conversation_id, qint64 message_id) {
  if (workspace_) {
    workspace_->openThread(conversation_id, message_id);
  }
}

void WorkspaceMessages::retryKeys(qint64 conversation_id) {
  if (workspace_) {
    workspace_->retrySealed(conversation_id);
  }
}

void WorkspaceMessages::runAction(int action, qint64 message_id) {
  const auto *entry = find(message_id);
  if (entry == nullptr || !workspace_) {
    return;
  }
  // The number comes from a view as a plain int, and one that matches no case does nothing.
  switch (static_cast<MessageAction>(action)) {
  case MessageAction::Thread:
    openThread(entry->message.conversation_id, message_id);
    break;
  case MessageAction::React: {
    // The reader's own emoji as they were when the picker opened.
    const auto own = reactions::own_emoji(entry->message.reactions, workspace_->state().me.id);
    open_picker(QString::fromStdString(i18n::t("Add a reaction")),
                [this, own, message_id](const QString &emoji) {
                  const std::string text = emoji.toStdString();
                  toggler_.toggle(message_id, text, reactions::adds(text, own));
                  if (workspace_) {
                    workspace_->closeDialog();
                  }
                });
    break;
  }
  case MessageAction::Edit:
    // Editing and deleting are announced before their dialog is built; the thread and reaction
    // cases emit nothing here.
    emit actionRequested(action, message_id);
    workspace_->dialog_builders().edit_message(*workspace_, *entry);
    break;
  case MessageAction::Delete:
    emit actionRequested(action, message_id);
    workspace_->dialog_builders().delete_message(*workspace_, *entry);
    break;
  }
}

// Choosing an emoji does not close the dialog here, so each callback passed in has to do it;
// dismissing does close it. With this object as the context of both connections, neither runs
// after it is destroyed.
void WorkspaceMessages::open_picker(const QString &title,
                                    std::function<void(const QString &)> chosen) {
  if (!workspace_) {
    return;
  }
  auto *picker = new emoji_picker::EmojiPicker();
  picker->setTitle(title);
  connect(picker, &emoji_picker::EmojiPicker::chosen, this, std::move(chosen));
  connect(picker, &emoji_picker::EmojiPicker::dismissed, this, [this] {
    if (workspace_) {
      workspace_->closeDialog();
    }
  });
  workspace_->open_dialog(picker, QUrl(QStringLiteral("qrc:/Dwen/messages/EmojiPickerDialog.qml")));
}

}  // namespace dwen::messages
