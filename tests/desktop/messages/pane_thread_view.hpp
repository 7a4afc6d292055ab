// A workspace with #general open beside a thread, drawn by the real PaneView and
// ThreadPanelView: #general holds 100 (Alan, the root of a thread) and 101 (Ada); the open
// thread holds 100 and the replies 102 (Ada) and 103 (Alan). Nothing answers the workspace's
// loads, so the test puts the entries in.

#pragma once

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>
#include <optional>
#include <string>

#include "../workspace/fake_effects.hpp"
#include "app/dialog_builders.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "messages/workspace_messages.hpp"
#include "shell/assets.hpp"
#include "workspace/workspace.hpp"

namespace dwen::messages::pane_fixture {

namespace fake = workspace::testing;

// The visible item of that object name under root, or null.
inline QQuickItem *find_item(QQuickItem *root, const QString &name) {
  // A match ends the search at once, so an item is found before its descendants. Qt's isVisible()
  // is false for an item under a hidden parent, so nothing inside a hidden subtree is returned.
  if (root->objectName() == name && root->isVisible()) {
    return root;
  }
  // Depth first, in childItems() order, so among equal names the first one reached wins. Message
  // 100 is in both lists; starting from pane or from thread rather than from their common root
  // keeps its two rows apart.
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = find_item(child, name)) {
      return found;
    }
  }
  return nullptr;
}

// One channel, id 10, marked as the default. SetUp opens only the thread by hand and then waits
// for openList() to be there.
inline core::session::Bootstrap first_load() {
  core::session::Bootstrap b;
  b.server.name = "North";
  b.me = fake::user(1, "Ada", "ada");
  b.users = {fake::user(2, "Alan", "alan")};
  auto general = fake::conversation(10, "channel", "general");
  general.is_default = true;
  b.conversations = {general};
  return b;
}

// An entry of conversation 10 whose text carries its id. Replies pass the root's id as thread;
// without one, thread_id stays empty, as for the root 100 itself.
inline workspace::MessageListEntry entry(std::int64_t id, std::int64_t author,
                                         std::optional<std::int64_t> thread = std::nullopt) {
  auto m = fake::message(id, 10, author);
  m.thread_id = thread;
  return workspace::message_entry(std::move(m), fake::rich("message " + std::to_string(id)));
}

// Members are destroyed in reverse order, so the window and the QML engine go before the rows and
// the workspace that the views are bound to.
struct PaneAndThread : ::testing::Test {
  void SetUp() override {
    core::session::Session session;
    session.api = core::api::connect("http://127.0.0.1:9", std::string("token"));
    session.keyring = fake::test_keyring(1);
    session.user_id = 1;
    keyring = session.keyring;
    w.reset(workspace::Workspace::build(first_load(), session,
                                        dwen::app::make_dialog_builders(nullptr), nullptr,
                                        workspace::Workspace::BuildOptions{.live = false}));
    rows.setWorkspace(w.get());
    w->openThread(10, 100);
    // Both loads must have failed before the entries go in and the error is dismissed; a failure
    // landing later could bring the error line back.
    ASSERT_TRUE(dwen::testing::wait_until([&] {
      return w->openList() != nullptr && w->openList()->failed() && w->threadList() != nullptr &&
             w->threadList()->failed();
    }));
    w->dismissError();
    w->update([](workspace::WorkspaceState &state, workspace::Effects &) {
      state.list_of(10)->insert_sorted(entry(100, 2));
      state.list_of(10)->insert_sorted(entry(101, 1));
      // The root is put in a second time because the thread's list holds its own entries; the
      // replies go into that list alone.
      state.thread->list->insert_sorted(entry(100, 2));
      state.thread->list->insert_sorted(entry(102, 1, 100));
      state.thread->list->insert_sorted(entry(103, 2, 100));
    });

    // The import path has to be set before setData(), which resolves "import Dwen" through it.
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The engine takes ownership of the image provider, hence the bare new.
    engine.addImageProvider(QStringLiteral("dwen-icon"),
                            new assets::AssetImageProvider(assets::AssetImageProvider::Kind::Icon));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Dwen\n"
                      "Item {\n"
                      "  required property var workspace\n"
                      "  required property var messages\n"
                      "  width: 1100; height: 700\n"
                      "  PaneView { objectName: 'the-pane'; width: 650; height: 700\n"
                      "             workspace: parent.workspace; messages: parent.messages }\n"
                      "  ThreadPanelView { objectName: 'the-thread'; x: 660; width: 420;\n"
                      "                    height: 700; workspace: parent.workspace;\n"
                      "                    messages: parent.messages }\n"
                      "}\n",
                      QUrl(QStringLiteral("pane_and_thread.qml")));
    // Both properties are required in the QML above, so they must be given at creation; set
    // afterwards they would be too late and no item would be made.
    view.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{"workspace", QVariant::fromValue<QObject *>(w.get())},
         {"messages", QVariant::fromValue<QObject *>(&rows)}})));
    ASSERT_NE(view, nullptr) << component.errorString().toStdString();
    window.resize(1100, 700);
    // This sets only the visual parent, which puts the view in the window's scene; the unique_ptr
    // still owns it.
    view->setParentItem(window.contentItem());
    window.show();
    pane = find_item(view.get(), "the-pane");
    thread = find_item(view.get(), "the-thread");
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(thread, nullptr);
    // List rows may appear some time after the view is made. 101 and 103 are the newest messages
    // of their lists, so tests start with both ends on show.
    ASSERT_TRUE(dwen::testing::wait_until([&] {
      return find_item(pane, "author-101") != nullptr && find_item(thread, "author-103") != nullptr;
    }));
  }

  // The view goes first, while the workspace and rows it reads are still whole; then the rows let
  // go of the workspace.
  void TearDown() override {
    view.reset();
    rows.setWorkspace(nullptr);
  }

  core::keyring::Shared keyring;
  std::unique_ptr<workspace::Workspace> w;
  WorkspaceMessages rows;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> view;
  // Borrowed from view: null until SetUp finds them, and dangling once TearDown has reset view.
  QQuickItem *pane = nullptr;
  QQuickItem *thread = nullptr;
};

}  // namespace dwen::messages::pane_fixture
