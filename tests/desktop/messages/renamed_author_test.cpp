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
#include "pane_thread_view.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "messages/workspace_messages.hpp"
#include "shell/assets.hpp"
#include "workspace/workspace.hpp"

namespace dwen::messages {
namespace {

namespace fake = workspace::testing;
using pane_fixture::find_item;
using pane_fixture::first_load;
using workspace::Workspace;
using workspace::WorkspaceState;

// The rows of pane_fixture::PaneAndThread: no two rows in a row share an author, so each shows
// its author's name.
struct RenamedAuthor : pane_fixture::PaneAndThread {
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
