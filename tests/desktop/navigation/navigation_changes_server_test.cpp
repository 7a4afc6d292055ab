// What a change of the workspace costs the navigation while a list is open: the rows whose
// entry changed are built again and reach the views, the others stay as they were drawn.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "navigation/navigator.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_state.hpp"

namespace api = dwen::core::api;
namespace keyring = dwen::core::keyring;
namespace codec = dwen::proto::codec;
namespace ws = dwen::workspace;
using dwen::core::conversation::Conversation;
using dwen::core::lists::ListKind;
using dwen::core::records::User;
using dwen::navigation::Navigator;
using dwen::testing::FakeServer;
using dwen::testing::Scripted;
using dwen::testing::wait_until;

namespace {

constexpr int thread_count = 40;

std::string message(int id, int conversation, int author, const std::string &text) {
  return R"({"id":)" + std::to_string(id) + R"(,"conversation_id":)" +
         std::to_string(conversation) + R"(,"user_id":)" + std::to_string(author) +
         R"(,"kind":"system","text":")" + text + R"(","created_at":"2026-06-01T10:00:00Z"})";
}

// Threads in #general, each a root and two replies.
std::string threads() {
  std::string out = R"({"threads":[)";
  for (int i = 0; i < thread_count; ++i) {
    const int root = 1000 + 10 * i;
    out += (i > 0 ? "," : "") + std::string(R"({"root":)") + message(root, 7, 2, "root") +
           R"(,"replies":[)" + message(root + 1, 7, 3, "one") + "," +
           message(root + 2, 7, 2, "two") + R"(],"unread":1})";
  }
  return out + "]}";
}

User user(std::int64_t id, std::string name) {
  User u;
  u.id = id;
  u.display_name = std::move(name);
  u.handle = u.display_name;
  u.is_active = true;
  return u;
}

Conversation conversation(std::int64_t id, std::string kind, std::string name, int unread) {
  Conversation c;
  c.id = id;
  c.kind = std::move(kind);
  c.name = std::move(name);
  c.unread = unread;
  c.last_message_id = 1;
  c.membership = dwen::core::conversation::Membership{};
  return c;
}

// What the views of one row list were told.
struct Told {
  explicit Told(dwen::ui::RowModel &model) {
    QObject::connect(&model, &dwen::ui::RowModel::dataChanged,
                     [this](const QModelIndex &a, const QModelIndex &b) {
                       changed += b.row() - a.row() + 1;
                     });
    QObject::connect(&model, &dwen::ui::RowModel::rowsInserted, [this] { ++other; });
    QObject::connect(&model, &dwen::ui::RowModel::rowsRemoved, [this] { ++other; });
    QObject::connect(&model, &dwen::ui::RowModel::modelReset, [this] { ++other; });
  }
  int changed = 0;
  int other = 0;
};

// Public: the cases' checks read it.
class Changes : public ::testing::Test {
 public:
  void SetUp() override {
    dwen::core::vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
    dwen::i18n::set_locale("en_US");
    server.route("GET", "/api/v1/threads", Scripted::json(200, threads()));
    dwen::core::records::Bootstrap first;
    first.server.name = "North";
    first.me = user(1, "Ada");
    first.users = {user(1, "Ada"), user(2, "Alan"), user(3, "Grace")};
    auto dm = conversation(11, "dm", "", 0);
    dm.member_ids = std::vector<std::int64_t>{1, 2};
    // #general opens first.
    first.conversations = {conversation(7, "channel", "general", 0),
                           conversation(8, "channel", "random", 0),
                           conversation(9, "channel", "support", 2), dm};
    first.presence.active = {2};
    dwen::core::session::Session session;
    session.api = api::connect(server.url(), std::string("tok"));
    session.keyring = keyring::new_keyring_state(session.api, 1, 1, codec::generate_key(),
                                                 codec::generate_key());
    session.user_id = 1;
    w.reset(ws::Workspace::build(
        first, session, nullptr,
        ws::Workspace::BuildOptions{.live = false, .notify = [](ws::Notification) {}}));
    nav = Navigator::of(w.get());
    nav->openList(static_cast<int>(ListKind::Threads));
    ASSERT_TRUE(wait_until([&] { return nav->cards().size() == thread_count; }))
        << nav->statusText().toStdString();
  }
  void TearDown() override {
    w.reset();
    dwen::core::vault::set_config_dir_for_tests(std::nullopt);
  }

  void live(const std::string &event) {
    w->update([&](ws::WorkspaceState &state, ws::Effects &effects) {
      ws::apply_live_event(state, boost::json::parse(event), effects);
    });
  }

  QVariantMap channel_row(qint64 id) const {
    for (const auto &row : nav->channelRows()) {
      if (row.toMap()["id"].toLongLong() == id) {
        return row.toMap();
      }
    }
    return {};
  }

  FakeServer server;
  std::unique_ptr<ws::Workspace> w;
  Navigator *nav = nullptr;
};

}  // namespace

TEST_F(Changes, ALiveEventWhileAListIsOpenBuildsOnlyTheRowsItChanged) {
  const struct {
    const char *what;
    std::string event;
    // Sidebar rows built again; no card is.
    std::uint64_t built;
    std::function<void(const Changes &)> check;
  } cases[] = {
      {"a message in another channel",
       R"({"type":"message.new","message":)" + message(5000, 8, 2, "hi") + "}", 1,
       [](const Changes &t) { EXPECT_TRUE(t.channel_row(8)["unread"].toBool()); }},
      {"a channel read on another device", R"({"type":"conversation.read","conversation_id":9})",
       1, [](const Changes &t) { EXPECT_FALSE(t.channel_row(9)["unread"].toBool()); }},
      {"the direct partner going away", R"({"type":"presence","user_id":2,"presence":"away"})",
       1,
       [](const Changes &t) {
         ASSERT_EQ(t.nav->directRows().size(), 1);
         EXPECT_FALSE(t.nav->directRows()[0].toMap()["memberActive"].toBool());
       }},
      {"someone without a row coming back", R"({"type":"presence","user_id":3,"presence":"active"})",
       0, [](const Changes &) {}},
      {"an event that changes nothing drawn", R"({"type":"keys.needed"})", 0,
       [](const Changes &) {}},
  };
  for (const auto &c : cases) {
    Told cards(*nav->cardModel());
    Told channels(*nav->channelModel());
    const auto before = nav->rows_built();
    live(c.event);
    EXPECT_EQ(nav->rows_built() - before, c.built) << c.what;
    EXPECT_EQ(cards.changed + cards.other, 0) << c.what << ": the cards' views were told";
    EXPECT_EQ(nav->cards().size(), thread_count) << c.what;
    EXPECT_EQ(channels.other, 0) << c.what;
    c.check(*this);
  }
}

TEST_F(Changes, WhatTheCardsShowIsBuiltAgainWhenItChanges) {
  // A rename shows on the cards that name the person; a conversation's new name on their
  // headers.
  const auto before = nav->rows_built();
  live(R"({"type":"user.updated","user":{"id":3,"handle":"grace","display_name":"Grace H."}})");
  EXPECT_GT(nav->rows_built(), before);
  ASSERT_EQ(nav->cards().size(), thread_count);
  const auto entries = nav->cards()[0].toMap()["entries"].toList();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[1].toMap()["name"].toString(), "Grace H.");

  live(R"({"type":"conversation.updated","conversation":{"id":7,"kind":"channel",)"
       R"("name":"town-square","membership":{"role":"member"}}})");
  EXPECT_EQ(nav->cards()[thread_count - 1].toMap()["title"].toString(), "#town-square");
  EXPECT_EQ(channel_row(7)["title"].toString(), "town-square");
}

TEST_F(Changes, LeavingTheListLetsItsRowsGo) {
  nav->openRow(8);
  EXPECT_EQ(nav->cards().size(), 0);
  EXPECT_FALSE(nav->list_state().rows.has_value()) << "the loaded rows are kept after the list";
  // Back again: loaded and built afresh.
  const auto before = nav->rows_built();
  nav->openList(static_cast<int>(ListKind::Threads));
  ASSERT_TRUE(wait_until([&] { return nav->cards().size() == thread_count; }));
  // Every entry, and the row of #random that is no longer highlighted.
  EXPECT_EQ(nav->rows_built() - before, 3u * thread_count + 1);
}
