// The message rows and the two composers of one workspace: rows built from the workspace's
// message lists, the composers plugged in as the workspace's composer host, the emoji picker
// opened in its dialog slot for inserting and for reacting, downloads and reaction toggles whose
// failures go to its error line.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariant>

#include <optional>
#include <string>

#include "messages/composer.hpp"
#include "messages/message_files.hpp"
#include "messages/reactions.hpp"
#include "messages/row_data.hpp"
#include "workspace/message_list.hpp"
#include "workspace/workspace.hpp"

namespace dwen::messages {

class WorkspaceMessages : public QObject, public workspace::RowSource {
  Q_OBJECT
  QML_ELEMENT
  // Anything else than a Workspace counts as none.
  Q_PROPERTY(QObject *workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged FINAL)
  Q_PROPERTY(bool ready READ ready NOTIFY workspaceChanged FINAL)
  Q_PROPERTY(dwen::composer::Composer *paneComposer READ paneComposer CONSTANT FINAL)
  Q_PROPERTY(dwen::composer::Composer *threadComposer READ threadComposer CONSTANT FINAL)
  // How many rows the workspace's lists have had built so far: a list builds a row again only
  // when it is asked for it after its entry (or a neighbour its layout reads) changed, which
  // this shows (a slimmed row made again as it was is not counted).
  Q_PROPERTY(int rowsBuilt READ rowsBuilt FINAL)

 public:
  explicit WorkspaceMessages(QObject *parent = nullptr);
  ~WorkspaceMessages() override;
  WorkspaceMessages(const WorkspaceMessages &) = delete;
  WorkspaceMessages &operator=(const WorkspaceMessages &) = delete;

  QObject *workspace() const { return workspace_; }
  void setWorkspace(QObject *workspace);
  bool ready() const { return !workspace_.isNull(); }
  composer::Composer *paneComposer() { return &pane_; }
  composer::Composer *threadComposer() { return &thread_; }
  int rowsBuilt() const { return rows_built_; }
  // Where the rows' downloads go and what the desktop does with them.
  message_files::Downloads &downloads() { return downloads_; }

  // The row of the entry at `index` of one of the workspace's lists (a MessageRowData, `held`
  // brought up to date when given): in thread mode for the thread's list.
  QObject *row(workspace::MessageList &list, int index, QObject *held) override;
  bool slim(QObject *row) override;
  void restore(workspace::MessageList &list, int index, QObject *held) override;

  Q_INVOKABLE void openFile(qint64 message_id, qint64 file_id, bool reveal);
  Q_INVOKABLE void toggleReaction(qint64 message_id, const QString &emoji, bool add);
  Q_INVOKABLE void runAction(int action, qint64 message_id);
  Q_INVOKABLE void openThread(qint64 conversation_id, qint64 message_id);
  // "Try again" under a message whose sender's keys could not be read.
  Q_INVOKABLE void retryKeys(qint64 conversation_id);

 signals:
  void workspaceChanged();
  // Edit (2) and delete (3), for the dialogs.
  void actionRequested(int action, qint64 message_id);

 private:
  const workspace::MessageListEntry *find(std::int64_t message_id) const;
  RowFields fields_at(const workspace::MessageList &list, std::size_t index) const;
  void open_picker(const QString &title, std::function<void(const QString &)> chosen);
  void connect_composer(composer::Composer &composer, workspace::ComposerSlot slot);

  QPointer<workspace::Workspace> workspace_;
  composer::Composer pane_;
  composer::Composer thread_;
  message_files::Downloads downloads_;
  reactions::Toggler toggler_{this};
  // The last text a reaction failure put on the error line: a reaction's success clears only it.
  std::optional<QString> reaction_error_;
  int rows_built_ = 0;
};

}  // namespace dwen::messages
