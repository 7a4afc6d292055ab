// Views of the app area made for the Qt Quick Tests: sign-in views in chosen states and app views
// over scripted servers, so that the card and the rail are tested without a network.
#pragma once

#include <QObject>
#include <QQuickItem>
#include <QStringList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace dwen::testing {

class AppFixtures : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // A sign-in view; an empty address makes the add-server view (no search starts). With
  // `homeDomain` the stored home account is "@ada@{homeDomain}".
  Q_INVOKABLE QObject *signIn(bool adding, const QString &homeDomain = {});
  // Hands the view a found server: its registration, kind, and the homes it takes ("any",
  // "list:{domain}" or empty).
  Q_INVOKABLE void found(QObject *signIn, const QString &registration, const QString &kind = {},
                         const QString &accountsFrom = {});
  // An app view over scripted servers, each {address, name, mentions, fails, admin,
  // unreachable}: a server that fails answers its first load with an error, the others open with
  // one channel holding that many mentions (and an own record that is an admin's with `admin`);
  // ending a token at an unreachable one fails. With `home` ({handle, server}) a home account is
  // stored. Nothing is written to disk. Each open server knows the own user (id 1, "Ana Lima")
  // and one other active person (id 2, "Bruno Sá"). With `options` {saveError: text} every write
  // of the accounts fails with that text. Every request after the first load goes to a closed
  // port and fails.
  Q_INVOKABLE QObject *app(const QVariantList &servers, const QVariantMap &home = {},
                           const QVariantMap &options = {});
  // The controls under `root` that assistive technology or the keyboard cannot use: every shown
  // and enabled item that takes the focus on Tab and has no accessible name, and every shown
  // and enabled mouse area that acts on a click with no such item at or within three levels
  // above it. Each is given as "{what}: {path}", the path made of the object names on the way.
  Q_INVOKABLE QStringList unusableControls(QQuickItem *root);
  // A workspace as the app builds it for an open server, its live stream off, owned by the
  // caller's JavaScript: the own user "Ana Lima" (id 1) and, unless `options` has
  // {conversation: false}, the channel #general (id 10) open. Its requests go to a closed port
  // and fail, as a server that cannot be reached answers them.
  Q_INVOKABLE QObject *workspace(const QVariantMap &options = {});
  // What a test's stand-in for a view-model ("Workspace", "WorkspaceMessages") declares that the
  // real type does not have, or has with another number of arguments (stand_in_drift); the
  // names in `testOwn` are the test's own additions.
  Q_INVOKABLE QStringList standInDrift(QObject *standIn, const QString &type,
                                       const QStringList &testOwn = {});
  // A message row as a list gives it (a MessageRowData), made from a map of its properties as
  // QML reads them: files, reactions, actions and repliers as maps of theirs, blocks as
  // RichBodies.blocks gives them; what the map lacks is empty. It lives as long as the fixtures.
  Q_INVOKABLE QObject *messageRow(const QVariantMap &row);
  // Puts message `id` into the open list of a workspace() as one arriving live: a rich `text` by
  // user 2, in the open conversation, a minute after the one before it on one day.
  Q_INVOKABLE void putMessage(QObject *workspace, qint64 id, const QString &text);
  // Tells the open list that message `id` changed, as a reaction arriving live does.
  Q_INVOKABLE void touchMessage(QObject *workspace, qint64 id);
  // Chooses a theme key ("light", "dark", "system") as the settings do, with a light desktop.
  Q_INVOKABLE void setTheme(const QString &key);
};

}  // namespace dwen::testing
