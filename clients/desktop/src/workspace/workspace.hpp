// The workspace of one open server: everything the window shows for that server reads this one
// record, and every change to what is shown writes it on the UI thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <map>
#include <vector>

#include "dwen/core/bootstrap.hpp"
#include "dwen/core/conversation.hpp"
#include "dwen/core/session.hpp"

namespace dwen::workspace {

// The conversations the sidebar lists: joined (a membership that is not hidden) and not
// archived. Channels (kinds "channel" and "private") by name in UTF-8 byte order; then the
// others by last_message_at, latest first, those without one last.
struct SidebarSections {
  std::vector<const core::conversation::Conversation *> channels;
  std::vector<const core::conversation::Conversation *> others;
};
SidebarSections
sidebar_sections(const std::map<std::int64_t, core::conversation::Conversation> &conversations);

class Workspace : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("A workspace is made by the app view for an open server.")
  Q_PROPERTY(QString serverName READ serverName NOTIFY changed)

 public:
  // Builds the workspace of an open server from its first load and its session.
  static Workspace *build(core::records::Bootstrap first, core::session::Session session,
                          QObject *parent);

  // The server's description as the latest bootstrap gave it.
  const core::records::ServerInfo &server() const { return server_; }
  const std::map<std::int64_t, core::conversation::Conversation> &conversations() const {
    return conversations_;
  }
  // The server's icon; null until it has been fetched.
  const QImage &icon() const { return icon_; }
  const core::session::Session &session() const { return session_; }

  QString serverName() const;

  // Ends this server's token at the server in the background and emits signedOut.
  void sign_out();
  // Whether signedOut came from sign_out() (the person left) rather than from the server.
  bool signed_out_by_person() const { return signed_out_by_person_; }

 signals:
  // Anything the app view draws of this workspace changed (name, icon, unread counts).
  void changed();
  // The session ended: the server ended it, or the person signed out.
  void signedOut();
  // The key of the home's sealed server list changed (after a password change).
  void listKeyChanged(const QString &key);

 protected:
  Workspace(core::records::Bootstrap first, core::session::Session session, QObject *parent);

  core::session::Session session_;
  core::records::ServerInfo server_;
  std::map<std::int64_t, core::conversation::Conversation> conversations_;
  QImage icon_;
  bool signed_out_by_person_ = false;
};

}  // namespace dwen::workspace
