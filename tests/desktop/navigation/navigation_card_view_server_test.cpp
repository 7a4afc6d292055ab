// The Threads list of many threads drawn by the real ListsView: about a screen of cards is made,
// and only their entries are built; cards scrolled into view get theirs, and a rename while the
// list is open builds again only the entries that show the person, drawn at once.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QWheelEvent>

#include <boost/json/parse.hpp>

#include "dwen/core/api/api.hpp"
#include "app/dialog_builders.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "navigation/navigator.hpp"
#include "shell/assets.hpp"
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

constexpr int thread_count = 200;

std::string message(int id, int author, const std::string &text) {
  return R"({"id":)" + std::to_string(id) + R"(,"conversation_id":7,"user_id":)" +
         std::to_string(author) + R"(,"kind":"system","text":")" + text +
         R"(","created_at":"2026-06-01T10:00:00Z"})";
}

// Each thread a root by Alan and two replies: by Grace in the even threads and by Edsger in the
// odd ones, then by Alan.
std::string threads() {
  std::string out = R"({"threads":[)";
  for (int i = 0; i < thread_count; ++i) {
    const int root = 1000 + 10 * i;
    out += (i > 0 ? "," : "") + std::string(R"({"root":)") + message(root, 2, "root") +
           R"(,"replies":[)" + message(root + 1, i % 2 == 0 ? 3 : 4, "one") + "," +
           message(root + 2, 2, "two") + R"(],"unread":0})";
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

// The cards drawn under `item`: shown, named "listed-{n}".
int drawn_cards(QQuickItem *item) {
  static const QRegularExpression card(QStringLiteral("^listed-\\d+$"));
  int n = 0;
  for (QQuickItem *child : item->childItems()) {
    if (child->isVisible() && card.match(child->objectName()).hasMatch()) {
      ++n;
    }
    n += drawn_cards(child);
  }
  return n;
}

// The first shown item named `name` under `item`, or null.
QQuickItem *shown_item(QQuickItem *item, const QString &name) {
  if (item->isVisible() && item->objectName() == name) {
    return item;
  }
  for (QQuickItem *child : item->childItems()) {
    if (QQuickItem *found = shown_item(child, name)) {
      return found;
    }
  }
  return nullptr;
}

// Whether a shown item under `item` draws `text`.
bool draws_text(QQuickItem *item, const QString &text) {
  if (!item->isVisible()) {
    return false;
  }
  if (item->property("text").toString() == text) {
    return true;
  }
  for (QQuickItem *child : item->childItems()) {
    if (draws_text(child, text)) {
      return true;
    }
  }
  return false;
}

class CardView : public ::testing::Test {
 protected:
  void SetUp() override {
    dwen::core::vault::set_config_dir_for_tests(std::optional<std::filesystem::path>{});
    dwen::i18n::set_locale("en_US");
    server.route("GET", "/api/v1/threads", Scripted::json(200, threads()));
    dwen::core::session::Bootstrap first;
    first.server.name = "North";
    first.me = user(1, "Ada");
    first.users = {user(1, "Ada"), user(2, "Alan"), user(3, "Grace"), user(4, "Edsger")};
    Conversation general;
    general.id = 7;
    general.kind = "channel";
    general.name = "general";
    general.membership = dwen::core::conversation::Membership{};
    first.conversations = {general};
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

    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(
        QStringLiteral("dwen-icon"),
        new dwen::assets::AssetImageProvider(dwen::assets::AssetImageProvider::Kind::Icon));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Dwen\n"
                      "ListsView { required property var shown; workspace: shown;"
                      " width: 900; height: 700 }\n",
                      QUrl(QStringLiteral("card_view.qml")));
    view.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{"shown", QVariant::fromValue<QObject *>(w.get())}})));
    ASSERT_NE(view, nullptr) << component.errorString().toStdString();
    window.resize(900, 700);
    view->setParentItem(window.contentItem());
    window.show();

    before = nav->rows_built();
    nav->openList(static_cast<int>(ListKind::Threads));
    ASSERT_TRUE(wait_until([&] { return shown_item(view.get(), "listed-0") != nullptr; }))
        << nav->statusText().toStdString();
    list = shown_item(view.get(), "view-list");
    ASSERT_NE(list, nullptr);
    // The first items show before the others open: the whole list is in once they have.
    ASSERT_TRUE(wait_until([&] { return nav->cards().size() == thread_count; }))
        << nav->cards().size() << " of " << thread_count << " cards";
  }
  void TearDown() override {
    view.reset();
    w.reset();
    dwen::core::vault::set_config_dir_for_tests(std::nullopt);
  }

  // The wheel turned down over the list, as a person scrolls, until it stands still.
  void scroll_down(int notches) {
    const QPointF at(450, 400);
    QWheelEvent wheel(at, window.mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(&window, &wheel);
    ASSERT_TRUE(wait_until([&] { return !list->property("moving").toBool(); }));
  }

  FakeServer server;
  std::unique_ptr<ws::Workspace> w;
  Navigator *nav = nullptr;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> view;
  QQuickItem *list = nullptr;
  std::uint64_t before = 0;
};

}  // namespace

TEST_F(CardView, ALongListMakesAboutAScreenOfCardsAndOnlyTheirEntries) {
  // The sidebar row of Threads highlighted: one row; the rest are the shown cards' entries.
  const auto entries = nav->rows_built() - before - 1;
  const int made = drawn_cards(list);
  EXPECT_GT(made, 0);
  EXPECT_LE(made, 20) << "cards made for a list of " << thread_count;
  EXPECT_LE(entries, 3u * 20u) << "entries built for a list of " << 3 * thread_count;
  EXPECT_GE(entries, 3u * static_cast<unsigned>(made)) << "every card made shows its entries";
  EXPECT_TRUE(draws_text(shown_item(list, "listed-0"), "Grace"));
  EXPECT_TRUE(draws_text(shown_item(list, "listed-1"), "Edsger"));

  // Scrolled on: the cards that come into view are drawn with their entries, built as they come.
  scroll_down(30);
  const double y = list->property("contentY").toDouble();
  ASSERT_GT(y, 0);
  int shown = -1;
  for (int i = thread_count - 1; i >= 0 && shown < 0; --i) {
    if (shown_item(list, QStringLiteral("listed-%1").arg(i)) != nullptr) {
      shown = i;
    }
  }
  ASSERT_GT(shown, made) << "the list scrolled past its first cards";
  EXPECT_TRUE(draws_text(shown_item(list, QStringLiteral("listed-%1").arg(shown)),
                         shown % 2 == 0 ? "Grace" : "Edsger"));
  EXPECT_LE(drawn_cards(list), 20);
  EXPECT_LT(nav->rows_built() - before - 1, 3u * thread_count) << "not every entry was built";
}

TEST_F(CardView, ARenameWhileTheListIsOpenBuildsAgainOnlyTheEntriesThatShowThePerson) {
  // The cards made so far are the first ones, each with its three entries built.
  const auto built = nav->rows_built();
  const auto cards_built = (built - before - 1) / 3;
  ASSERT_GT(cards_built, 0u);
  w->update([&](ws::WorkspaceState &state, ws::Effects &effects) {
    ws::apply_live_event(
        state,
        boost::json::parse(
            R"({"type":"user.updated","user":{"id":3,"handle":"grace","display_name":"Grace H."}})"),
        effects);
  });
  // The even cards among them each have one entry of Grace's.
  EXPECT_EQ(nav->rows_built() - built, (cards_built + 1) / 2);
  ASSERT_TRUE(wait_until([&] { return draws_text(shown_item(list, "listed-0"), "Grace H."); }));
  EXPECT_TRUE(draws_text(shown_item(list, "listed-1"), "Edsger"));

  // Presence and other live events leave the entries as they are.
  const auto quiet = nav->rows_built();
  w->update([&](ws::WorkspaceState &state, ws::Effects &effects) {
    ws::apply_live_event(
        state, boost::json::parse(R"({"type":"presence","user_id":4,"presence":"away"})"), effects);
  });
  EXPECT_EQ(nav->rows_built(), quiet);
}
