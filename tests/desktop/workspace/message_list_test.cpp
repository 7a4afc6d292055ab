// The message list model: id order, its splices as model signals, and the entries it is made of.
#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QSignalSpy>

#include <QPointer>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "dwen/proto/codec.hpp"
#include "fake_effects.hpp"

namespace dwen::workspace {
namespace {

using namespace testing;

// Builds an entry with a rich body. Two calls with the same id and text must compare as unchanged,
// because the refresh tests rebuild held entries this way and then expect no dataChanged.
MessageListEntry entry(std::int64_t id, std::string text = "m") {
  return message_entry(message(id, 10), rich(std::move(text)));
}

// Collects ids in row order, so one comparison with a literal list checks order, missing entries
// and duplicates together.
std::vector<std::int64_t> ids(const MessageList &list) {
  std::vector<std::int64_t> out;
  for (const auto &e : list.entries()) {
    out.push_back(e.message.id);
  }
  return out;
}

// The list is declared first because the tester and the spies take its address; it is therefore
// built before them and destroyed after them. In Fatal mode the tester aborts the run on
// inconsistent model behaviour, so tests using this fixture also check that row signals match the
// real rows.
struct ModelFixture : ::testing::Test {
  MessageList list;
  QAbstractItemModelTester tester{&list, QAbstractItemModelTester::FailureReportingMode::Fatal};
  QSignalSpy inserted{&list, &QAbstractItemModel::rowsInserted};
  QSignalSpy changed{&list, &QAbstractItemModel::dataChanged};
  QSignalSpy reset{&list, &QAbstractItemModel::modelReset};

  // Reads the inclusive first and last row of the i-th recorded dataChanged, whose first two
  // arguments are the top-left and bottom-right indexes. The position counts from the last clear()
  // of the spy.
  std::pair<int, int> changed_range(int i) const {
    auto args = changed.at(i);
    return {args.at(0).toModelIndex().row(), args.at(1).toModelIndex().row()};
  }
};

TEST_F(ModelFixture, InsertIntoEmptyAppendAndBetween) {
  list.insert_sorted(entry(20));
  ASSERT_EQ(inserted.count(), 1);
  // Argument 0 of rowsInserted is the parent and argument 1 the first new row.
  EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
  EXPECT_EQ(changed.count(), 0) << "nothing before row 0 to measure again";

  list.insert_sorted(entry(30));
  EXPECT_EQ(inserted.at(1).at(1).toInt(), 1);
  // 30 lands in row 1, so row 0 stops being the last entry and is announced once. The insert into
  // the empty list gave no such signal, which is why the count is 1 here.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed_range(0), std::make_pair(0, 0)) << "the previous last entry";

  // 10 goes in front of the rest and 25 between 20 and 30, so the position must come from the id
  // and not from the order of arrival.
  list.insert_sorted(entry(10));
  list.insert_sorted(entry(25));
  EXPECT_EQ(ids(list), (std::vector<std::int64_t>{10, 20, 25, 30}));
  EXPECT_EQ(list.count(), list.rowCount());
}

TEST_F(ModelFixture, SameIdReplacesInPlace) {
  for (std::int64_t id : {1, 2, 3}) {
    list.insert_sorted(entry(id));
  }
  // Drops the signals of the three setup inserts, so that position 0 below is the replacement. The
  // inserted spy is left alone: its count staying at 3 shows that a replacement adds no row.
  changed.clear();
  list.insert_sorted(entry(2, "edited"));
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(inserted.count(), 3);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed_range(0), std::make_pair(1, 2)) << "it and the one after it";
  EXPECT_EQ(list.data(list.index(1), MessageList::TextRole).toString(), "edited");
  // The spy was not cleared after the previous replacement, so this one is at position 1. Row 2
  // has no successor, and the range ends at the row itself.
  list.insert_sorted(entry(3, "last"));
  EXPECT_EQ(changed_range(1), std::make_pair(2, 2)) << "only itself when it is the last";
}

TEST_F(ModelFixture, MergePageIsOneResetAndKeepsLiveEntries) {
  list.insert_sorted(entry(90, "live"));
  // Id 50 is also in the page below, with another text. The entry already held must win, since a
  // live edit can be newer than the page.
  list.insert_sorted(entry(50, "live edit"));
  std::vector<MessageListEntry> page;
  for (std::int64_t id : {40, 50, 60}) {
    page.push_back(entry(id, "page"));
  }
  list.merge_page(std::move(page));
  // Sorted inserts give no reset, so the single one counted comes from the merge, however many
  // entries the page brings.
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(ids(list), (std::vector<std::int64_t>{40, 50, 60, 90}));
  EXPECT_EQ(list.data(list.index(1), MessageList::TextRole).toString(), "live edit");
}

TEST_F(ModelFixture, TouchAndRoles) {
  // The third argument is the user id that UserIdRole returns below.
  auto m = message(7, 10, 2);
  m.thread_id = 3;
  m.reactions = {{.emoji = "🎉", .count = 2, .user_ids = {1, 2}}};
  m.reply_count = 4;
  // The second argument of rich() is the number of files, read back through FileCountRole.
  list.insert_sorted(message_entry(m, rich("party", 2)));
  // A deleted body has no text to show; TextRole must still answer, with an empty string.
  list.insert_sorted(message_entry(message(8, 10), MessageBody{MessageBody::Deleted{}}));
  const auto i = list.index(0);
  EXPECT_EQ(list.data(i, MessageList::MessageIdRole).toLongLong(), 7);
  EXPECT_EQ(list.data(i, MessageList::UserIdRole).toLongLong(), 2);
  EXPECT_EQ(list.data(i, MessageList::ThreadIdRole).toLongLong(), 3);
  EXPECT_EQ(list.data(i, MessageList::BodyKindRole).toString(), "rich");
  EXPECT_EQ(list.data(i, MessageList::FileCountRole).toInt(), 2);
  EXPECT_EQ(list.data(i, MessageList::ReplyCountRole).toLongLong(), 4);
  auto reactions = list.data(i, MessageList::ReactionsRole).toList();
  ASSERT_EQ(reactions.size(), 1);
  EXPECT_EQ(reactions[0].toMap()["count"].toLongLong(), 2);
  EXPECT_EQ(list.data(list.index(1), MessageList::BodyKindRole).toString(), "deleted");
  EXPECT_EQ(list.data(list.index(1), MessageList::TextRole).toString(), "");
  changed.clear();
  list.touch(1);
  // There are two rows, so row 5 does not exist and the call must emit nothing. The one signal
  // counted belongs to touch(1).
  list.touch(5);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(list.messageIdAt(1), 8);
  // An out-of-range row gives id 0 instead of failing, so callers can take 0 as no message.
  EXPECT_EQ(list.messageIdAt(9), 0);
}

// Encodes a tiny real image in memory, so that decoding it can succeed. The buffer has to be open
// for writing before save() fills the byte array behind it. The mime type goes into the URL, while
// the format names Qt's image writer; the caller must pass a matching pair.
std::string data_url(const char *mime, const char *format) {
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return std::string("data:") + mime + ";base64," + bytes.toBase64().toStdString();
}

// A row's revision moves exactly when what its row is built from moves: its own entry, the
// entry before it, or its being the last; the other rows keep theirs.
TEST_F(ModelFixture, RevisionsMoveOnlyForTheRowsAChangeReaches) {
  // Looks the roles up by name. key() returns 0 when a name is missing, hence the checks that both
  // are above 0.
  const auto revision_role = list.roleNames().key("revision");
  const auto key_role = list.roleNames().key("key");
  ASSERT_GT(revision_role, 0);
  ASSERT_GT(key_role, 0);
  // Returns the revisions in row order and, on the way, checks that the role, the accessor and the
  // row key agree for each row. It runs once after the reset and once after all the changes.
  const auto revisions = [&] {
    std::vector<std::uint64_t> out;
    for (int i = 0; i < list.count(); ++i) {
      EXPECT_EQ(list.data(list.index(i), revision_role).toULongLong(), list.revision(i));
      // The key names the entry and this revision of it, and finds the entry again.
      const auto key = list.data(list.index(i), key_role).value<RowKey>();
      EXPECT_EQ(key, (RowKey{.id = list.messageIdAt(i), .revision = list.revision(i)}));
      EXPECT_EQ(list.index_of(key), i);
      out.push_back(list.revision(i));
    }
    return out;
  };
  list.reset({entry(10), entry(20), entry(30), entry(40)});
  const auto before = revisions();
  // A set drops duplicates, so a size of 4 means that no two of the four rows share a revision.
  EXPECT_EQ(std::set<std::uint64_t>(before.begin(), before.end()).size(), 4u)
      << "every row of a reset has a revision of its own";

  // One step of a sequence: each change works on the list the step before it left, so steps can't
  // be reordered or removed alone.
  struct Case {
    const char *what;
    std::function<void()> change;
    std::vector<std::int64_t> moved;  // the message ids whose revision moves
  };
  // Ids start as 10, 20, 30, 40. The inserts of 50, 25 and 5 make them 5, 10, 20, 25, 30, 40, 50;
  // the two refreshes then drop 20 and 5, leaving 10, 25, 30, 40, 50. Expected ids are written in
  // row order, as the loop below gathers them. The touch of 20 has to come before the refresh that
  // drops it.
  const std::vector<Case> cases{
      {"a new last message: it and the old last", [&] { list.insert_sorted(entry(50)); }, {40, 50}},
      {"one in between: it and both neighbours",
       [&] { list.insert_sorted(entry(25)); },
       {20, 25, 30}},
      {"a first message: it and the old first", [&] { list.insert_sorted(entry(5)); }, {5, 10}},
      {"a replaced entry: it and the next",
       [&] { list.insert_sorted(entry(30, "edited")); },
       {30, 40}},
      {"the last replaced: it alone", [&] { list.insert_sorted(entry(50, "edited")); }, {50}},
      {"a touched row: it alone", [&] { list.touch(list.index_of(20)); }, {20}},
      {"a touch out of range: none", [&] { list.touch(99); }, {}},
      {"a row a refresh drops: the one after it",
       [&] {
         // The page repeats the list except for 20. Entries 30 and 50 must carry their edited
         // text, or they would count as changed and move further revisions. Row 25 moves because
         // the entry before it is now 10 instead of 20.
         std::vector<MessageListEntry> page;
         for (auto e : {entry(5), entry(10), entry(25), entry(30, "edited"), entry(40),
                        entry(50, "edited")}) {
           page.push_back(std::move(e));
         }
         list.refresh_page(std::move(page), false);
       },
       {25}},
      {"the first row a refresh drops: the new first",
       [&] {
         // The page now starts at 10, so 5 is older than all of it. It is dropped because the
         // false below says that nothing precedes the page; with true, older held entries stay.
         // Then 10 has no entry before it, and its revision moves.
         std::vector<MessageListEntry> page;
         for (auto e :
              {entry(10), entry(25), entry(30, "edited"), entry(40), entry(50, "edited")}) {
           page.push_back(std::move(e));
         }
         list.refresh_page(std::move(page), false);
       },
       {10}},
      {"every row touched (the people they show changed): all of them",
       [&] { list.touch_all(); },
       {10, 25, 30, 40, 50}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Keyed by message id and not by row, because inserts and removals shift the rows between the
    // two readings.
    std::map<std::int64_t, std::uint64_t> old;
    for (int i = 0; i < list.count(); ++i) {
      old[list.messageIdAt(i)] = list.revision(i);
    }
    c.change();
    std::vector<std::int64_t> moved;
    for (int i = 0; i < list.count(); ++i) {
      const auto id = list.messageIdAt(i);
      // An id that was not there before counts as moved. contains() has to come first, since
      // operator[] would add a missing id with revision 0. Dropped ids never appear, because the
      // loop walks the rows left after the change.
      if (!old.contains(id) || old[id] != list.revision(i)) {
        moved.push_back(id);
      }
    }
    EXPECT_EQ(moved, c.moved);
  }
  // The returned values are not needed; the call repeats the checks on roles and keys after all
  // the inserts, replacements and drops.
  revisions();
  // Both sides just outside the rows give 0, the same answer as for any row that does not exist.
  EXPECT_EQ(list.revision(-1), 0u);
  EXPECT_EQ(list.revision(list.count()), 0u);
  EXPECT_EQ(list.index_of(RowKey{.id = 7, .revision = 1}), -1) << "no entry of that id";
}

TEST(MessageEntry, PreviewsAndBlocksOnlyForRichBodies) {
  MessageBody::Rich body;
  body.text = "**bold** text";
  core::conversation::FileEntry png;
  png.id = 1;
  png.thumb = data_url("image/png", "PNG");
  core::conversation::FileEntry jpeg;
  jpeg.id = 2;
  jpeg.thumb = data_url("image/jpeg", "JPEG");
  core::conversation::FileEntry none;
  none.id = 3;
  core::conversation::FileEntry broken;
  broken.id = 4;
  // The prefix is that of a PNG, but the payload is not base64. Like the file without a thumb,
  // this one must get neither a preview box nor a thumbnail, which leaves 2 of the 4 files.
  broken.thumb = "data:image/png;base64,!!!";
  body.files = {png, jpeg, none, broken};
  auto made = message_entry(message(1, 10), MessageBody{body});
  // Each thumbnail waits in its box (a null preview) until the list has decoded it.
  EXPECT_EQ(made.previews.size(), 2u);
  // Thumbnails are looked up by file id, so at(1) and at(2) are the PNG and the JPEG. The assert
  // stops the test before those lookups if the size is wrong.
  ASSERT_EQ(made.thumbnails.size(), 2u);
  EXPECT_STREQ(made.thumbnails.at(1).format, "PNG");
  EXPECT_STREQ(made.thumbnails.at(2).format, "JPEG");
  // Decodes directly, without a list, to show that the stored thumbnail holds all that decoding
  // needs.
  EXPECT_FALSE(decode_preview(made.thumbnails.at(1)).isNull());
  EXPECT_FALSE(decode_preview(made.thumbnails.at(2)).isNull());
  EXPECT_EQ(made.previews_job, 0u) << "decoding starts only in a list";
  EXPECT_FALSE(made.blocks.empty());

  for (const auto &other :
       {MessageBody{MessageBody::Text{"x"}}, MessageBody{MessageBody::KeyPending{}},
        MessageBody{MessageBody::Unverified{}}, MessageBody{MessageBody::Deleted{}}}) {
    // None of these bodies is rich, so there is nothing to lay out or decode, and all three
    // containers stay empty.
    auto e = message_entry(message(2, 10), other);
    EXPECT_TRUE(e.previews.empty());
    EXPECT_TRUE(e.thumbnails.empty());
    EXPECT_TRUE(e.blocks.empty());
  }
}

// Both KeyPending and Retry count as sealed. The readable entry 2 between them is skipped, and 1
// stays ahead of 3.
TEST(StillSealed, KeepsTheOrderOfPendingEntries) {
  std::vector<MessageListEntry> entries;
  entries.push_back(message_entry(message(1, 10), MessageBody{MessageBody::KeyPending{}}));
  entries.push_back(entry(2));
  entries.push_back(message_entry(message(3, 10), MessageBody{MessageBody::Retry{}}));
  auto sealed = still_sealed(entries);
  ASSERT_EQ(sealed.size(), 2u);
  EXPECT_EQ(sealed[0].id, 1);
  EXPECT_EQ(sealed[1].id, 3);
}

// A refresh after the live stream was away: the held list (ids with texts) meets the newest
// page. Rows that stay keep their model rows (no reset), so a view keeps its place.
TEST(MessageListRefresh, TakesInWhatChangedAndKeepsTheRest) {
  using Texts = std::vector<std::pair<std::int64_t, std::string>>;
  struct Case {
    const char *what;
    Texts held;
    Texts page;
    // Passed to refresh_page: whether the server has messages older than the page. It decides what
    // happens to held entries older than the page: true keeps them if the page overlaps the list,
    // false means they are gone.
    bool more_before;
    Texts after;
    // True just for the gap: 1, 2 are held and the page has 10, 11 with more before it, so
    // messages may be missing between 2 and 10. The old rows can't stay next to the new ones, and
    // the list starts over from the page.
    bool resets;
    int removed;
    // Counts signals, not ranges: the neighbours 4 and 5 arrive as two inserts. Removal works
    // alike, with two signals for the neighbours 1 and 2.
    int inserted;
    int changed;  // dataChanged signals at least this many; 0 means none at all
    // What moreBefore() says afterwards. It follows the value passed in, except for the empty
    // page: that case passes false and still expects true, because an empty page must leave the
    // flag as it was.
    bool more_before_after;
  };
  const Case cases[] = {
      {"nothing changed",
       {{1, "a"}, {2, "b"}, {3, "c"}},
       {{1, "a"}, {2, "b"}, {3, "c"}},
       false,
       {{1, "a"}, {2, "b"}, {3, "c"}},
       false,
       0,
       0,
       0,
       false},
      {"new messages and an edit; older ones loaded before stay",
       {{1, "a"}, {2, "b"}, {3, "c"}},
       {{2, "b"}, {3, "c2"}, {4, "d"}, {5, "e"}},
       true,
       {{1, "a"}, {2, "b"}, {3, "c2"}, {4, "d"}, {5, "e"}},
       false,
       0,
       2,
       1,
       true},
      {"gone at the server",
       {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}},
       {{1, "a"}, {3, "c"}, {4, "d"}},
       false,
       {{1, "a"}, {3, "c"}, {4, "d"}},
       false,
       1,
       0,
       1,
       false},
      {"newer than the page (arrived live meanwhile) stays",
       {{1, "a"}, {2, "b"}, {9, "z"}},
       {{1, "a"}, {2, "b"}},
       false,
       {{1, "a"}, {2, "b"}, {9, "z"}},
       false,
       0,
       0,
       0,
       false},
      {"a gap: more came than a page holds",
       {{1, "a"}, {2, "b"}},
       {{10, "j"}, {11, "k"}},
       true,
       {{10, "j"}, {11, "k"}},
       true,
       0,
       0,
       0,
       true},
      {"the whole history without the old ones",
       {{1, "a"}, {2, "b"}},
       {{10, "j"}},
       false,
       {{10, "j"}},
       false,
       2,
       1,
       0,
       false},
      {"an empty page changes nothing",
       {{1, "a"}, {2, "b"}},
       {},
       false,
       {{1, "a"}, {2, "b"}},
       false,
       0,
       0,
       0,
       true},
      {"into an empty list",
       {},
       {{4, "d"}, {5, "e"}},
       true,
       {{4, "d"}, {5, "e"}},
       false,
       0,
       2,
       1,
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    MessageList list;
    QAbstractItemModelTester tester{&list, QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::vector<MessageListEntry> held;
    for (const auto &[id, text] : c.held) {
      held.push_back(entry(id, text));
    }
    // Fills the list before the spies below exist, so the reset of this merge is not counted
    // against the case.
    list.merge_page(std::move(held));
    list.set_loaded(true);
    // Set after loaded, to check that starting a refresh does not take loaded back. refresh_page
    // has to end this state, also when the page is empty.
    list.set_refreshing(7);
    EXPECT_TRUE(list.loaded()) << "a refresh keeps the list shown";
    QSignalSpy resets{&list, &QAbstractItemModel::modelReset};
    QSignalSpy removed{&list, &QAbstractItemModel::rowsRemoved};
    QSignalSpy inserted{&list, &QAbstractItemModel::rowsInserted};
    QSignalSpy changed{&list, &QAbstractItemModel::dataChanged};
    std::vector<MessageListEntry> page;
    for (const auto &[id, text] : c.page) {
      page.push_back(entry(id, text));
    }
    list.refresh_page(std::move(page), c.more_before);
    Texts after;
    for (const auto &e : list.entries()) {
      // std::get throws for any other kind of body; it fits here because held and page entries are
      // all made by entry(), which gives rich ones.
      after.emplace_back(e.message.id, std::get<MessageBody::Rich>(e.body.value).text);
    }
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(resets.count(), c.resets ? 1 : 0);
    EXPECT_EQ(removed.count(), c.removed);
    EXPECT_EQ(inserted.count(), c.inserted);
    // Zero is checked exactly, since a needless signal would make a view redo unchanged rows.
    // Otherwise the number is a lower bound, which leaves the list free to split or join its
    // change signals.
    if (c.changed == 0) {
      EXPECT_EQ(changed.count(), 0) << "rows that did not change are left alone";
    } else {
      EXPECT_GE(changed.count(), c.changed);
    }
    EXPECT_TRUE(list.loaded());
    EXPECT_FALSE(list.refreshing());
    EXPECT_EQ(list.moreBefore(), c.more_before_after);
  }
}

// ---- The rows a list gives for QML ----

// Makes plain objects as rows, counting the builds of each message's row.
struct CountingSource : RowSource {
  std::map<std::int64_t, int> builds;
  std::vector<QObject *> helds;  // what each build was handed
  // Hands back the held object when there is one, so a rebuild keeps its identity, and makes a new
  // one otherwise. The list is the parent, so a row that is not freed earlier goes with it. Builds
  // are counted by message id because the index of a message shifts.
  QObject *row(MessageList &list, int index, QObject *held) override {
    ++builds[list.entries()[static_cast<std::size_t>(index)].message.id];
    helds.push_back(held);
    return held != nullptr ? held : new QObject(&list);
  }
};

// As a member of the derived fixture, the source is destroyed before the list, so the list must
// not ask it for rows while being destroyed.
struct RowFixture : ModelFixture {
  CountingSource source;
  // Asks through data(), the way a view does, so this call itself may trigger a build. Without a
  // row it returns null.
  QObject *row(int index) {
    return list.data(list.index(index), MessageList::RowRole).value<QObject *>();
  }
  // Whether dataChanged signal `i` covers row `index` and the row role.
  bool announces_row(int i, int index) const {
    const auto [first, last] = changed_range(i);
    // In Qt an empty role list means that all roles may have changed, so it counts as covering the
    // row role too.
    const auto roles = changed.at(i).at(2).value<QList<int>>();
    return first <= index && index <= last &&
           (roles.isEmpty() || roles.contains(MessageList::RowRole));
  }
};

TEST_F(RowFixture, ARowIsBuiltWhenAskedForAfterItsEntryChanged) {
  EXPECT_EQ(list.roleNames().value(MessageList::RowRole), "messageRow");
  list.insert_sorted(entry(10));
  list.insert_sorted(entry(20));
  list.insert_sorted(entry(30));
  EXPECT_EQ(row(0), nullptr) << "no source, no rows";

  list.set_row_source(&source);
  // The last signal before set_row_source came from inserting 30 and covered just row 1, the
  // previous last. Row 2 being covered proves that setting the source made an announcement of its
  // own.
  ASSERT_TRUE(announces_row(changed.count() - 1, 2)) << "every row can be had now";
  QObject *first = row(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(row(0), first);
  row(1);
  row(2);
  EXPECT_EQ(source.builds, (std::map<std::int64_t, int>{{10, 1}, {20, 1}, {30, 1}}))
      << "asked again unchanged, a row is not built again";

  changed.clear();
  list.touch(1);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_TRUE(announces_row(0, 1));
  EXPECT_EQ(changed_range(0), std::make_pair(1, 1)) << "the changed row alone";
  // This read is what builds row 1 for the second time; touch() only marked it as changed.
  QObject *second = list.data(list.index(1), MessageList::RowRole).value<QObject *>();
  row(0);
  row(2);
  EXPECT_EQ(source.builds, (std::map<std::int64_t, int>{{10, 1}, {20, 2}, {30, 1}}));
  // Rows 0 and 2 were read after row 1 but not built, so the last recorded object is still the one
  // handed over for row 1. It equals the row returned, so the old object was passed in and reused.
  EXPECT_EQ(source.helds.back(), second) << "built again in place";

  // A new message at the end: its row and the one before it, no longer the last.
  list.insert_sorted(entry(40));
  for (int i = 0; i < list.count(); ++i) {
    row(i);
  }
  // Message 30 goes to 2 builds because it is no longer the last; 10 and 20 are not neighbours of
  // the new row and keep their counts.
  EXPECT_EQ(source.builds, (std::map<std::int64_t, int>{{10, 1}, {20, 2}, {30, 2}, {40, 1}}));

  // What the rows read beyond their entries (names, trust, the palette) changed: all again.
  changed.clear();
  list.touch_all();
  ASSERT_EQ(changed.count(), 1);
  EXPECT_TRUE(announces_row(0, 0));
  EXPECT_TRUE(announces_row(0, 3));
  row(0);
  // Reading row 0 builds it once more, from 1 to 2. The read on the next line adds no build and
  // returns the object first made for message 10.
  EXPECT_EQ(source.builds[10], 2);
  EXPECT_EQ(row(0), first) << "the same object for the same message";
}

// The rows of messages the list no longer holds are let go; those it keeps stay the same objects.
TEST_F(RowFixture, RowsOfMessagesTheListLetsGoAreFreed) {
  list.set_row_source(&source);
  list.insert_sorted(entry(10));
  list.insert_sorted(entry(20));
  // QPointer becomes null when its object is destroyed, so the test can ask about a freed row
  // without touching a dangling pointer.
  const QPointer<QObject> kept = row(0);
  const QPointer<QObject> gone = row(1);
  ASSERT_FALSE(kept.isNull());
  ASSERT_FALSE(gone.isNull());

  std::vector<MessageListEntry> next;
  next.push_back(entry(10));
  next.push_back(entry(30));
  list.reset(std::move(next));
  // No event loop runs in the test, so objects given to deleteLater() would stay alive. This
  // delivers the pending deletions for all receivers before the pointers are checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull()) << "the row of a message no longer listed is freed";
  ASSERT_FALSE(kept.isNull());
  EXPECT_EQ(row(0), kept.data()) << "a message still listed keeps its row";
}

// A thread's root counts the replies under it: a new number of entries builds it again; a
// conversation's first row stays as it was.
TEST_F(RowFixture, TheRootIsBuiltAgainWhenTheCountChangesOnlyInAThread) {
  // Builds of the root over both reads: one for the first read, and a second only if the insert
  // between them made the row stale.
  struct Case {
    bool root_counts;
    int root_builds;
  };
  for (const Case c : {Case{true, 2}, Case{false, 1}}) {
    MessageList thread;
    CountingSource counting;
    thread.set_row_source(&counting);
    thread.set_root_counts(c.root_counts);
    thread.insert_sorted(entry(10));
    thread.insert_sorted(entry(20));
    // With three entries in place, appending a fourth reaches rows 2 and 3 as neighbours. The root
    // in row 0 is not next to the change, so only the count can make it stale.
    thread.insert_sorted(entry(30));
    const auto read = [&](int index) {
      return thread.data(thread.index(index), MessageList::RowRole).value<QObject *>();
    };
    read(0);
    // Created after the setup inserts and the first read, so it records just the signals of the
    // fourth entry.
    QSignalSpy spy(&thread, &QAbstractItemModel::dataChanged);
    thread.insert_sorted(entry(40));
    bool root_announced = false;
    for (const auto &args : spy) {
      // Checking the first row of each range is enough, because a range that covers row 0 has to
      // start there.
      root_announced = root_announced || args.at(0).toModelIndex().row() == 0;
    }
    EXPECT_EQ(root_announced, c.root_counts);
    read(0);
    EXPECT_EQ(counting.builds[10], c.root_builds) << "root counts: " << c.root_counts;
  }
}

}  // namespace
}  // namespace dwen::workspace
