// The message rows of the pane and the thread panel, drawn from a workspace, after the people
// they show change: each row shows an author's new name, however the new record arrived.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "../workspace/fake_effects.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "messages/workspace_messages.hpp"
#include "shell/assets.hpp"
#include "workspace/workspace.hpp"

namespace dwen::messages {
namespace {

namespace fake = workspace::testing;
using workspace::Workspace;
using workspace::WorkspaceState;

QQuickItem *find_item(QQuickItem *root, const QString &name) {
  if (root->objectName() == name && root->isVisible()) {
    return root;
  }
  for (QQuickItem *child : root->childItems()) {
    if (QQuickItem *found = find_item(child, name)) {
      return found;
    }
  }
  return nullptr;
}

core::records::Bootstrap first_load() {
  core::records::Bootstrap b;
  b.server.name = "North";
  b.me = fake::user(1, "Ada", "ada");
  b.users = {fake::user(2, "Alan", "alan")};
  auto general = fake::conversation(10, "channel", "general");
  general.is_default = true;
  b.conversations = {general};
  return b;
}

workspace::MessageListEntry entry(std::int64_t id, std::int64_t author,
                                  std::optional<std::int64_t> thread = std::nullopt) {
  auto m = fake::message(id, 10, author);
  m.thread_id = thread;
  return workspace::message_entry(std::move(m), fake::rich("message " + std::to_string(id)));
}

// #general holds 100 (Alan, the root of a thread) and 101 (Ada); the open thread holds 100 and
// the replies 102 (Ada) and 103 (Alan). No two rows in a row share an author, so each shows its
// author's name.
struct RenamedAuthor : ::testing::Test {
  void SetUp() override {
    core::session::Session session;
    // Nothing answers there: the loads fail at once and the test puts the entries in.
    session.api = core::api::connect("http://127.0.0.1:9", std::string("token"));
    session.keyring = fake::test_keyring(1);
    session.user_id = 1;
    w.reset(
        Workspace::build(first_load(), session, nullptr, Workspace::BuildOptions{.live = false}));
    rows.setWorkspace(w.get());
    w->openThread(10, 100);
    ASSERT_TRUE(testing::wait_until([&] {
      return w->openList() != nullptr && w->openList()->failed() && w->threadList() != nullptr &&
             w->threadList()->failed();
    }));
    w->dismissError();
    w->update([](WorkspaceState &state, workspace::Effects &) {
      state.list_of(10)->insert_sorted(entry(100, 2));
      state.list_of(10)->insert_sorted(entry(101, 1));
      state.thread->list->insert_sorted(entry(100, 2));
      state.thread->list->insert_sorted(entry(102, 1, 100));
      state.thread->list->insert_sorted(entry(103, 2, 100));
    });

    engine.addImportPath(QStringLiteral("qrc:/"));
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
                      QUrl(QStringLiteral("renamed_author.qml")));
    view.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{"workspace", QVariant::fromValue<QObject *>(w.get())},
         {"messages", QVariant::fromValue<QObject *>(&rows)}})));
    ASSERT_NE(view, nullptr) << component.errorString().toStdString();
    window.resize(1100, 700);
    view->setParentItem(window.contentItem());
    window.show();
    pane = find_item(view.get(), "the-pane");
    thread = find_item(view.get(), "the-thread");
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(testing::wait_until([&] {
      return find_item(pane, "author-101") != nullptr && find_item(thread, "author-103") != nullptr;
    }));
  }

  void TearDown() override {
    view.reset();
    rows.setWorkspace(nullptr);
  }

  // The author names the rows show: the pane's 100 and 101, the thread's 100, 102 and 103.
  std::vector<std::string> shown_names() {
    std::vector<std::string> out;
    const auto name = [&](QQuickItem *in, const char *id) {
      QQuickItem *item = find_item(in, QString::fromLatin1(id));
      out.push_back(item == nullptr ? "(none)" : item->property("text").toString().toStdString());
    };
    for (const char *id : {"author-100", "author-101"}) {
      name(pane, id);
    }
    for (const char *id : {"author-100", "author-102", "author-103"}) {
      name(thread, id);
    }
    return out;
  }

  std::unique_ptr<Workspace> w;
  WorkspaceMessages rows;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> view;
  QQuickItem *pane = nullptr;
  QQuickItem *thread = nullptr;
};

TEST_F(RenamedAuthor, EveryRowOfThePersonShowsTheNewName) {
  ASSERT_EQ(shown_names(), (std::vector<std::string>{"Alan", "Ada", "Alan", "Ada", "Alan"}));

  struct Case {
    const char *what;
    std::function<void()> change;
    std::vector<std::string> shown;  // as shown_names lists them
  };
  // A live event, applied as the live stream applies it.
  const auto live = [this](const char *event) {
    return [this, event] {
      w->update([event](WorkspaceState &state, workspace::Effects &effects) {
        workspace::apply_live_event(state, boost::json::parse(event), effects);
      });
    };
  };
  const std::vector<Case> cases{
      {"another person's record, live",
       live(R"({"type":"user.updated","user":{"id":2,"display_name":"Alan T."}})"),
       {"Alan T.", "Ada", "Alan T.", "Ada", "Alan T."}},
      {"the person's own record, live",
       live(R"({"type":"user.updated","user":{"id":1,"display_name":"Ada L."}})"),
       {"Alan T.", "Ada L.", "Alan T.", "Ada L.", "Alan T."}},
      {"the person's own record, saved in the settings",
       [&] {
         w->on_settings_event(workspace::SettingsEvent{
             workspace::SettingsEvent::UserSaved{fake::user(1, "Ada K.", "ada")}});
       },
       {"Alan T.", "Ada K.", "Alan T.", "Ada K.", "Alan T."}},
      {"the users of a new first load (a resync)",
       [&] {
         auto again = first_load();
         again.me = fake::user(1, "Ada K.", "ada");
         again.users = {fake::user(2, "Alan Turing", "alan")};
         w->update([&](WorkspaceState &state, workspace::Effects &effects) {
           workspace::apply_bootstrap(state, std::move(again), effects);
         });
       },
       {"Alan Turing", "Ada K.", "Alan Turing", "Ada K.", "Alan Turing"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_TRUE(testing::wait_until([&] { return shown_names() == c.shown; }));
    EXPECT_EQ(shown_names(), c.shown);
  }
}

}  // namespace
}  // namespace dwen::messages
