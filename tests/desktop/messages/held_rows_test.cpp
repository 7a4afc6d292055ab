// The rows a workspace's message list holds for its messages: only the rows asked for lately are
// kept whole; the others are slimmed and made again, the same objects as before, when a view
// asks for them or reads one it kept.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <string>
#include <vector>

#include "../workspace/fake_effects.hpp"
#include "pane_thread_view.hpp"
#include "app/dialog_builders.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "messages/row_data.hpp"
#include "messages/workspace_messages.hpp"
#include "workspace/workspace.hpp"

namespace dwen::messages {
namespace {

namespace fake = workspace::testing;
using workspace::MessageList;

constexpr auto kept = static_cast<int>(MessageList::kept_whole);
// Twice as many messages as the list keeps rows whole for.
constexpr int messages = 2 * kept;

std::string text_of(int i) {
  return "message **" + std::to_string(i) + "** with a `span` and https://example.org/" +
         std::to_string(i);
}

struct HeldRows : ::testing::Test {
  void SetUp() override {
    core::session::Session session;
    session.api = core::api::connect("http://127.0.0.1:9", std::string("token"));
    session.keyring = fake::test_keyring(1);
    session.user_id = 1;
    w.reset(workspace::Workspace::build(pane_fixture::first_load(), session,
                                        app::make_dialog_builders(nullptr), nullptr,
                                        workspace::Workspace::BuildOptions{.live = false}));
    rows.setWorkspace(w.get());
    ASSERT_TRUE(dwen::testing::wait_until(
        [&] { return w->openList() != nullptr && w->openList()->failed(); }));
    w->dismissError();
    w->update([](workspace::WorkspaceState &state, workspace::Effects &) {
      for (int i = 0; i < messages; ++i) {
        state.list_of(10)->insert_sorted(
            workspace::message_entry(fake::message(100 + i, 10), fake::rich(text_of(i))));
      }
    });
    list = w->openList();
    ASSERT_EQ(list->count(), messages);
  }

  void TearDown() override { rows.setWorkspace(nullptr); }

  MessageRowData *row(int index) const {
    return qobject_cast<MessageRowData *>(
        list->data(list->index(index), MessageList::RowRole).value<QObject *>());
  }
  // Every row, the first one first, as a view scrolling down the whole list asks for them; what
  // each was made of when it was made.
  std::vector<QVariantMap> ask_for_all() const {
    std::vector<QVariantMap> made;
    for (int i = 0; i < messages; ++i) {
      made.push_back(row_map(row(i)->fields()));
    }
    return made;
  }

  // The same row: every part equal, the blocks drawing the same (blocks made again are new
  // copies).
  static void expect_same(const QVariantMap &a, const QVariantMap &b, int index) {
    EXPECT_EQ(a.keys(), b.keys()) << index;
    for (const QString &key : a.keys()) {
      if (key == QLatin1String("blocks")) {
        EXPECT_TRUE(same_blocks(a.value(key).toList(), b.value(key).toList())) << index;
      } else {
        EXPECT_EQ(a.value(key), b.value(key)) << index << " " << key.toStdString();
      }
    }
  }

  std::unique_ptr<workspace::Workspace> w;
  WorkspaceMessages rows;
  MessageList *list = nullptr;
};

TEST_F(HeldRows, RowsAskedForLongAgoAreSlimmedAndMadeAgainAsTheyWere) {
  std::vector<QPointer<MessageRowData>> objects;
  for (int i = 0; i < messages; ++i) {
    objects.emplace_back(row(i));
  }
  // A slimmed row's entry lets go of its parse too (the row is made from the text again); the
  // others keep theirs.
  for (int i = 0; i < messages; ++i) {
    EXPECT_EQ(list->entries()[static_cast<std::size_t>(i)].blocks.empty(), i < messages - kept)
        << i;
  }
  const std::vector<QVariantMap> made = ask_for_all();
  for (int i = 0; i < messages; ++i) {
    ASSERT_FALSE(objects[static_cast<std::size_t>(i)].isNull());
    EXPECT_EQ(objects[static_cast<std::size_t>(i)]->slimmed(), i < messages - kept) << i;
  }

  const int built = rows.rowsBuilt();
  MessageRowData *first = objects.front().data();
  QSignalSpy body(first, &MessageRowData::bodyChanged);
  QSignalSpy blocks(first, &MessageRowData::blocksChanged);
  QSignalSpy layout(first, &MessageRowData::layoutChanged);
  EXPECT_EQ(row(0), first) << "the same object for the same message";
  EXPECT_FALSE(first->slimmed());
  expect_same(row_map(first->fields()), made.front(), 0);
  EXPECT_EQ(rows.rowsBuilt(), built) << "made again, not built for a change";
  EXPECT_EQ(body.count() + blocks.count() + layout.count(), 0) << "nothing is announced";
  EXPECT_EQ(first->shownText(), made.front().value("shownText").toString());
}

// A view that kept a slimmed row and reads it gets it whole, as it was, without asking.
TEST_F(HeldRows, ASlimmedRowReadDirectlyIsMadeAgain) {
  std::vector<MessageRowData *> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back(row(i));
  }
  const std::vector<QVariantMap> made = ask_for_all();
  // The parts a view reads, each from a slimmed row of its own.
  struct Read {
    const char *key;
    QVariant (*read)(const MessageRowData &);
  };
  const Read reads[] = {
      {"shownText", [](const MessageRowData &r) { return QVariant(r.shownText()); }},
      {"authorName", [](const MessageRowData &r) { return QVariant(r.authorName()); }},
      {"clock", [](const MessageRowData &r) { return QVariant(r.clock()); }},
      {"last", [](const MessageRowData &r) { return QVariant(r.last()); }},
      {"blocks",
       [](const MessageRowData &r) { return QVariant(static_cast<int>(r.blocks().size())); }},
  };
  for (int i = 0; i < static_cast<int>(std::size(reads)); ++i) {
    MessageRowData *slim = held[static_cast<std::size_t>(i)];
    ASSERT_TRUE(slim->slimmed()) << reads[i].key;
    const QVariant expected =
        std::string_view(reads[i].key) == "blocks"
            ? QVariant(static_cast<int>(
                  made[static_cast<std::size_t>(i)].value("blocks").toList().size()))
            : made[static_cast<std::size_t>(i)].value(reads[i].key);
    EXPECT_EQ(reads[i].read(*slim), expected) << reads[i].key;
    EXPECT_FALSE(slim->slimmed()) << reads[i].key;
  }
  ask_for_all();
  ASSERT_TRUE(held.front()->slimmed());
  EXPECT_EQ(held.front()->id(), 100) << "its id needs no making again";
  EXPECT_TRUE(held.front()->slimmed());
}

// An entry that changed while its row was slimmed builds it anew, and every part is announced:
// what a view read before is no longer so.
TEST_F(HeldRows, ARowWhoseEntryChangedWhileSlimmedIsBuiltAndAnnounced) {
  ask_for_all();
  MessageRowData *first = row(0);
  ask_for_all();
  ASSERT_TRUE(first->slimmed());
  QSignalSpy body(first, &MessageRowData::bodyChanged);
  QSignalSpy blocks(first, &MessageRowData::blocksChanged);
  w->update([](workspace::WorkspaceState &state, workspace::Effects &) {
    state.list_of(10)->insert_sorted(
        workspace::message_entry(fake::message(100, 10), fake::rich("edited")));
  });
  const int built = rows.rowsBuilt();
  EXPECT_EQ(row(0), first);
  EXPECT_EQ(rows.rowsBuilt(), built + 1);
  EXPECT_EQ(first->shownText(), "edited");
  EXPECT_EQ(body.count(), 1);
  EXPECT_EQ(blocks.count(), 1);
}

// A slimmed row of a message its list no longer holds reads as an empty row, and is freed.
TEST_F(HeldRows, ASlimmedRowOfAGoneMessageIsFreed) {
  ask_for_all();
  const QPointer<MessageRowData> first = row(0);
  ask_for_all();
  ASSERT_TRUE(first->slimmed());
  std::vector<workspace::MessageListEntry> next;
  next.push_back(workspace::message_entry(fake::message(5000, 10), fake::rich("other")));
  list->reset(std::move(next));
  EXPECT_TRUE(first->shownText().isEmpty());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
}

}  // namespace
}  // namespace dwen::messages
