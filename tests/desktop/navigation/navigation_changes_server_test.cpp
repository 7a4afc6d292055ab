// What a change of the workspace costs the navigation while a list is open: the rows whose
// entry changed are built again and reach the views, the others stay as they were drawn; a
// card's entries are built only once asked for, as a view asks for the cards it shows.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "dwen/core/api/api.hpp"
#include "app/dialog_builders.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "navigation/navigator.hpp"
#include "sidebar_sections.hpp"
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

// Threads in #general, each a root by Alan and two replies: the first by Grace in the even
// threads and by Edsger in the odd ones, the second by Alan.
std::string threads() {
  std::string out = R"({"threads":[)";
  for (int i = 0; i < thread_count; ++i) {
    const int root = 1000 + 10 * i;
    out += (i > 0 ? "," : "") + std::string(R"({"root":)") + message(root, 7, 2, "root") +
           R"(,"replies":[)" + message(root + 1, 7, i % 2 == 0 ? 3 : 4, "one") + "," +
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
    QObject::connect(
        &model, &dwen::ui::RowModel::dataChanged,
        [this](const QModelIndex &a, const QModelIndex &b) { changed += b.row() - a.row() + 1; });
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
    dwen::core::session::Bootstrap first;
    first.server.name = "North";
    first.me = user(1, "Ada");
    first.users = {user(1, "Ada"), user(2, "Alan"), user(3, "Grace"), user(4, "Edsger")};
    auto dm = conversation(11, "dm", "", 0);
    dm.member_ids = std::vector<std::int64_t>{1, 2};
    // #general opens first.
    first.conversations = {conversation(7, "channel", "general", 0),
                           conversation(8, "channel", "random", 0),
                           conversation(9, "channel", "support", 2), dm};
    first.presence.active = {2};
    dwen::core::session::Session session;
    session.api = api::connect(server.url(), std::string("tok"));
    session.keyring =
        keyring::new_keyring_state(session.api, 1, 1, codec::generate_key(), codec::generate_key());
    session.user_id = 1;
    w.reset(ws::Workspace::build(
        first, session, dwen::app::make_dialog_builders(nullptr), nullptr,
        ws::Workspace::BuildOptions{.live = false,
                                    .notify = [](dwen::notifications::Notification) {}}));
    nav = Navigator::of(w.get());
    nav->openList(static_cast<int>(ListKind::Threads));
    ASSERT_TRUE(wait_until([&] { return nav->cards().size() == thread_count; }))
        << nav->statusText().toStdString();
    // Every card's entries, as when a view has shown them all.
    for (int i = 0; i < thread_count; ++i) {
      ASSERT_EQ(nav->card_entries(i).size(), 3);
    }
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
    for (const auto &row : dwen::navigation::testing::section_rows(*nav, 0)) {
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
    // Sidebar rows built again; no card entry is.
    std::uint64_t built;
    // Whether the cards' headers are gone over again (they show the conversations).
    bool cards_read;
    std::function<void(const Changes &)> check;
  } cases[] = {
      {"a message in another channel",
       R"({"type":"message.new","message":)" + message(5000, 8, 2, "hi") + "}", 1, true,
       [](const Changes &t) { EXPECT_TRUE(t.channel_row(8)["unread"].toBool()); }},
      {"a channel read on another device", R"({"type":"conversation.read","conversation_id":9})", 1,
       true, [](const Changes &t) { EXPECT_FALSE(t.channel_row(9)["unread"].toBool()); }},
      {"the direct partner going away", R"({"type":"presence","user_id":2,"presence":"away"})", 1,
       false,
       [](const Changes &t) {
         const auto direct = dwen::navigation::testing::section_rows(*t.nav, 1);
         ASSERT_EQ(direct.size(), 1);
         EXPECT_FALSE(direct[0].toMap()["memberActive"].toBool());
       }},
      {"someone without a row coming back",
       R"({"type":"presence","user_id":3,"presence":"active"})", 0, false, [](const Changes &) {}},
      {"an event that changes nothing drawn", R"({"type":"keys.needed"})", 0, false,
       [](const Changes &) {}},
  };
  for (const auto &c : cases) {
    Told cards(*nav->cardModel());
    Told sidebar(*nav->sidebarModel());
    const auto before = nav->rows_built();
    const auto passes = nav->list_builds();
    live(c.event);
    EXPECT_EQ(nav->rows_built() - before, c.built) << c.what;
    EXPECT_EQ(nav->list_builds() - passes, c.cards_read ? 1u : 0u) << c.what;
    EXPECT_EQ(cards.changed + cards.other, 0) << c.what << ": the cards' views were told";
    EXPECT_EQ(nav->cards().size(), thread_count) << c.what;
    EXPECT_EQ(sidebar.other, 0) << c.what;
    c.check(*this);
  }
}

TEST_F(Changes, ARenameBuildsAgainOnlyTheEntriesThatShowThePerson) {
  const auto edsger_entries = nav->card_entries(1);
  Told cards(*nav->cardModel());
  const auto before = nav->rows_built();
  live(R"({"type":"user.updated","user":{"id":3,"handle":"grace","display_name":"Grace H."}})");
  // Grace writes the first reply of every even thread, and has no row in the sidebar.
  EXPECT_EQ(nav->rows_built() - before, thread_count / 2);
  EXPECT_EQ(cards.changed, thread_count / 2) << "the views read again only the changed cards";
  EXPECT_EQ(cards.other, 0);
  ASSERT_EQ(nav->cards().size(), thread_count);
  const auto entries = nav->card_entries(0);
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[1].toMap()["name"].toString(), "Grace H.");
  EXPECT_EQ(nav->card_entries(1), edsger_entries);

  // A change of the users that changes nothing shown (the trust marks looked at again) builds
  // nothing; nor does a channel's new name that no entry names, which shows on the headers.
  const auto quiet = nav->rows_built();
  w->trust_marks_changed();
  EXPECT_EQ(nav->rows_built(), quiet);
  live(R"({"type":"conversation.updated","conversation":{"id":7,"kind":"channel",)"
       R"("name":"town-square","membership":{"role":"member"}}})");
  EXPECT_EQ(nav->rows_built() - quiet, 1u) << "only the sidebar row of the channel";
  EXPECT_EQ(nav->cards()[thread_count - 1].toMap()["title"].toString(), "#town-square");
  EXPECT_EQ(channel_row(7)["title"].toString(), "town-square");
}

TEST_F(Changes, LeavingTheListLetsItsRowsGo) {
  nav->openRow(8);
  EXPECT_EQ(nav->cards().size(), 0);
  EXPECT_FALSE(nav->list_state().rows.has_value()) << "the loaded rows are kept after the list";
  // Back again: loaded afresh, and the entries built again as they are asked for.
  const auto before = nav->rows_built();
  nav->openList(static_cast<int>(ListKind::Threads));
  ASSERT_TRUE(wait_until([&] { return nav->cards().size() == thread_count; }));
  // The row of #random that is no longer highlighted; no entry yet.
  EXPECT_EQ(nav->rows_built() - before, 1u);
  ASSERT_EQ(nav->card_entries(5).size(), 3);
  EXPECT_EQ(nav->rows_built() - before, 4u);
  ASSERT_EQ(nav->card_entries(5).size(), 3);
  EXPECT_EQ(nav->rows_built() - before, 4u) << "an entry is built once";
}

TEST_F(Changes, ALongListShowsItsFirstCardsWhileTheOthersOpen) {
  nav->openRow(8);
  std::vector<std::pair<int, int>> inserted;
  int changed = 0;
  QObject::connect(nav->cardModel(), &dwen::ui::RowModel::rowsInserted,
                   [&](const QModelIndex &, int a, int b) { inserted.emplace_back(a, b); });
  QObject::connect(
      nav->cardModel(), &dwen::ui::RowModel::dataChanged,
      [&](const QModelIndex &a, const QModelIndex &b) { changed += b.row() - a.row() + 1; });
  nav->openList(static_cast<int>(ListKind::Threads));
  ASSERT_TRUE(wait_until([&] { return nav->cards().size() == thread_count; }));
  // The first ten come first; the others are added after them, the first left as they were.
  EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{0, 9}, {10, thread_count - 1}}));
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(nav->statusText(), "");
}
