// The composer: what a send takes, the tray's ids and its upload results in any order, the
// draft given back after a failed send, and uploads against the fake server.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dwen/core/api/api.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/testing/fake_files.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "messages/composer.hpp"

namespace composer = dwen::composer;
namespace files = dwen::composer_files;
namespace fs = std::filesystem;
using dwen::core::api::ApiError;
using dwen::core::conversation::FileEntry;
using files::TrayItem;
using State = TrayItem::State;

namespace {

// Key and size are fixed, so two entries made here differ only by id and name when composed
// messages are compared.
FileEntry entry(std::int64_t id, std::string name) {
  FileEntry f;
  f.id = id;
  f.name = std::move(name);
  f.key = "k";
  f.size = 10;
  return f;
}

// Builds a tray item directly in a given state, without an upload. The tests pass a file only with
// Ready, since that is the state in which an item has something to send.
TrayItem item(State state, std::uint64_t id, std::optional<FileEntry> file = std::nullopt) {
  TrayItem t;
  t.state = state;
  t.tray_id = id;
  t.file = std::move(file);
  t.name = "n";
  return t;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters inside the buffer it is given, so it needs a writable
    // string and not a literal. path_ copies the result before the string goes away.
    std::string pattern = (fs::temp_directory_path() / "dwen-composer-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

// Answers a pick at once with the given paths (or never, with none).
class FakePicker : public files::FilePicker {
 public:
  explicit FakePicker(std::vector<fs::path> paths) : paths_(std::move(paths)) {}
  // The callback runs before pick returns, so a test can look at the tray straight after
  // attachFiles without waiting.
  void pick(QObject *, Picked picked) override {
    ++asked;
    if (!paths_.empty()) {
      picked(paths_);
    }
  }
  int asked = 0;

 private:
  std::vector<fs::path> paths_;
};

}  // namespace

TEST(TakeDraft, WhatASendTakes) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<TrayItem> tray;
    std::optional<bool> broadcast;
    std::optional<composer::ComposedMessage> expected;
  };
  const auto ready = item(State::Ready, 0, entry(5, "a.png"));
  const auto failed = item(State::Failed, 1);
  const auto uploading = item(State::Uploading, 2);
  // No expected value means that nothing is sent. Failed files are left out without blocking the
  // send, but a single uploading file holds back everything, even text and files that are ready.
  // With text and files both missing, as with white space and one failed item, there is nothing to
  // send. U+3000, the ideographic space, counts as white space, so trimming is not limited to
  // ASCII. A missing broadcast choice, as outside a thread, comes out as false.
  const std::vector<Case> cases = {
      {"one word", "hello", {}, std::nullopt, composer::ComposedMessage{"hello", {}, false}},
      {"trimmed, inner breaks kept",
       " \n hi\n\nthere \n",
       {},
       std::nullopt,
       composer::ComposedMessage{"hi\n\nthere", {}, false}},
      {"only white space", " \n\t\u3000", {}, std::nullopt, std::nullopt},
      {"empty text, a ready file",
       "",
       {ready},
       std::nullopt,
       composer::ComposedMessage{"", {entry(5, "a.png")}, false}},
      {"ready and failed",
       "x",
       {ready, failed},
       std::nullopt,
       composer::ComposedMessage{"x", {entry(5, "a.png")}, false}},
      {"only a failed file", "  ", {failed}, std::nullopt, std::nullopt},
      {"one still uploading", "x", {ready, uploading}, std::nullopt, std::nullopt},
      {"thread, ticked", "x", {}, true, composer::ComposedMessage{"x", {}, true}},
      {"thread, unticked", "x", {}, false, composer::ComposedMessage{"x", {}, false}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(composer::take_draft(c.text, c.tray, c.broadcast), c.expected);
  }
}

TEST(Tray, IdsNeverRepeatAndResultsLandOnlyOnUploadingItems) {
  files::Tray tray;
  EXPECT_EQ(tray.add("a", 1), 0u);
  EXPECT_EQ(tray.add("b", 2), 1u);
  EXPECT_EQ(tray.add("c", 3), 2u);
  // The third finishes first, then the first fails.
  EXPECT_TRUE(tray.record(2, entry(30, "c")));
  // record takes either the uploaded file or an error; of the error, the message becomes the
  // item's own text.
  EXPECT_TRUE(tray.record(0, std::unexpected(ApiError{"The server answered 500.", 500})));
  EXPECT_EQ(tray.items()[0].state, State::Failed);
  EXPECT_EQ(tray.items()[0].error, "The server answered 500.");
  EXPECT_EQ(tray.items()[1].state, State::Uploading);
  EXPECT_EQ(tray.items()[2].state, State::Ready);
  EXPECT_EQ(tray.items()[2].file->id, 30);
  // A second result for a finished item changes nothing.
  EXPECT_FALSE(tray.record(2, std::unexpected(ApiError{"late", std::nullopt})));
  EXPECT_EQ(tray.items()[2].state, State::Ready);

  // Removed while uploading: its result finds nothing, even once the tray was emptied and refilled.
  EXPECT_TRUE(tray.remove(1));
  // Clearing drops the items but not the count. Ids 0 to 2 have been given out, so the next is 3.
  // If counting began again, a late result from an old upload could land on a new file with the
  // same id.
  tray.clear();
  EXPECT_EQ(tray.add("d", 4), 3u);
  EXPECT_FALSE(tray.record(1, entry(10, "b")));
  EXPECT_EQ(tray.items().size(), 1u);
  EXPECT_EQ(tray.items()[0].state, State::Uploading);
  EXPECT_FALSE(tray.remove(1));
}

TEST(Tray, NamesSizesAndStatus) {
  // The status texts are translated, so the locale is fixed before they are compared with English
  // wording.
  dwen::i18n::set_locale("en_US");
  EXPECT_EQ(files::display_name("/home/a/report.pdf"), "report.pdf");
  // A path whose last part is "..", or that has no last part, as "/" does, gives no usable name,
  // so "file" stands in. The invalid byte 0xff in the next name becomes U+FFFD, which keeps the
  // result valid UTF-8.
  EXPECT_EQ(files::display_name("/home/a/.."), "file");
  EXPECT_EQ(files::display_name("/"), "file");
  EXPECT_EQ(files::display_name(fs::path(std::string("/x/b\xff.txt"))), "b\uFFFD.txt");
  // A file that cannot be measured counts as 0 bytes and raises no exception, so a picked file
  // that has vanished can still get its row in the tray.
  EXPECT_EQ(files::file_size("/no/such/file"), 0u);
  auto t = item(State::Uploading, 0);
  EXPECT_EQ(files::status_text(t), "Uploading…");
  t.state = State::Ready;
  t.size = 0;
  EXPECT_EQ(files::status_text(t), "0 bytes");
  t.state = State::Failed;
  t.error = "No space left";
  EXPECT_EQ(files::status_text(t), "No space left");
}

TEST(ComposerView, SendClearsAndAFailedSendGivesTheDraftBack) {
  composer::Composer c;
  // Puts the composer in the mode that has a broadcast tick, which the toggle below relies on.
  c.setHasBroadcast(true);
  QSignalSpy composed(&c, &composer::Composer::composed);
  QSignalSpy replaced(&c, &composer::Composer::textReplaced);
  c.setText(" hello ");
  c.toggleBroadcast();
  EXPECT_TRUE(c.broadcast());
  c.takeDraft();
  ASSERT_EQ(composed.count(), 1);
  // QSignalSpy keeps signal arguments as variants, so the message is taken back out by its type.
  const auto sent = composed.at(0).at(0).value<composer::ComposedMessage>();
  EXPECT_EQ(sent, (composer::ComposedMessage{"hello", {}, true}));
  // Taking the draft hands the message to the signal and resets text and tick. textReplaced fires
  // once, for the clearing; the setText call before it does not count as a replacement.
  EXPECT_EQ(c.text(), "");
  EXPECT_FALSE(c.broadcast());
  EXPECT_EQ(replaced.count(), 1);

  // The send failed after the person began another line.
  c.setText("and more");
  composer::ComposedMessage draft{"hello", {entry(9, "pic.png")}, true};
  c.restore_draft(draft);
  // The newer text stays in front and the returned text follows on its own line, so neither is
  // lost. The tick and the file come back too, the file as a Ready item that needs no second
  // upload.
  EXPECT_EQ(c.text(), "and more\nhello");
  EXPECT_TRUE(c.broadcast());
  ASSERT_EQ(c.tray().items().size(), 1u);
  EXPECT_EQ(c.tray().items()[0].state, State::Ready);
  EXPECT_EQ(c.tray().items()[0].file->id, 9);
  c.takeDraft();
  ASSERT_EQ(composed.count(), 2);
  EXPECT_EQ(composed.at(1).at(0).value<composer::ComposedMessage>(),
            (composer::ComposedMessage{"and more\nhello", {entry(9, "pic.png")}, true}));

  // The line break is added only when both sides have text; a blank side leaves the other as it
  // is.
  EXPECT_EQ(composer::restored_text("a", "  "), "a");
  EXPECT_EQ(composer::restored_text("", "b"), "b");
}

// A draft given back from a failed send goes out again with its send's local id while it is
// what was given back, and leaves again when that send's message arrives after all, unless the
// person changed it.
TEST(ComposerView, AGivenBackDraftKeepsItsLocalIdWhileUnchanged) {
  struct Case {
    const char *name;
    QString before;  // in the composer when the draft comes back
    QString edit;    // typed over it afterwards; empty: left as it is
    bool same_id;    // sent again with the send's local id
    bool drops;      // taken out again when the message arrives
  };
  // In the second case the text becomes "and more\nhello", which is no longer just what was given
  // back. It therefore counts as changed from the start: it goes out without the old id and is not
  // taken out when the message arrives.
  const Case cases[] = {
      {"as given back", "", "", true, true},
      {"after other text", "and more", "", false, false},
      {"edited", "", "hello there", false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Sending and dropping both use up the restored draft, so each case runs twice, each time on a
    // new composer.
    for (const bool arrives : {false, true}) {
      composer::Composer view;
      QSignalSpy composed(&view, &composer::Composer::composed);
      view.setText(c.before);
      view.restore_draft(
          composer::ComposedMessage{"hello", {entry(9, "pic.png")}, false, "desktop-7"});
      // Replacing the text is enough to count as a change, though the restored file still sits
      // untouched in the tray.
      if (!c.edit.isEmpty()) {
        view.setText(c.edit);
      }
      if (arrives) {
        // Asked first on purpose: a foreign id must leave the draft in place, or the matching call
        // on the next line would find nothing to drop.
        EXPECT_FALSE(view.drop_restored("desktop-8")) << "another send's id";
        EXPECT_EQ(view.drop_restored("desktop-7"), c.drops);
        EXPECT_EQ(view.text().isEmpty(), c.drops);
        // Text and tray go together: a drop removes the file along with the words, and a refused
        // drop leaves both.
        EXPECT_EQ(view.tray().items().empty(), c.drops);
        continue;
      }
      view.takeDraft();
      ASSERT_EQ(composed.count(), 1);
      const auto sent = composed.at(0).at(0).value<composer::ComposedMessage>();
      EXPECT_EQ(sent.local_id, c.same_id ? "desktop-7" : "");
      // Once sent, the id is used up: the next draft is new.
      view.setText("hello");
      // The text equals the restored "hello" again, yet the id stays empty, so an id is not
      // brought back just because the words match.
      view.takeDraft();
      ASSERT_EQ(composed.count(), 2);
      EXPECT_EQ(composed.at(1).at(0).value<composer::ComposedMessage>().local_id, "");
    }
  }
}

TEST(ComposerView, TheConversationComposerHasNoTickAndPlaceholdersKeepTheText) {
  composer::Composer c;
  QSignalSpy focus(&c, &composer::Composer::focusRequested);
  // Without the broadcast mode, a toggle must not switch it on.
  c.toggleBroadcast();
  EXPECT_FALSE(c.hasBroadcast());
  c.setText("draft");
  c.set_placeholder(std::string("Message #general"));
  EXPECT_EQ(c.placeholder(), "Message #general");
  c.set_placeholder(std::nullopt);
  EXPECT_EQ(c.placeholder(), "");
  c.setReplyPlaceholder();
  EXPECT_EQ(c.placeholder(), "Reply…");
  EXPECT_EQ(c.text(), "draft");
  // Three requests match the three placeholder changes, including the one that clears it; setting
  // the text and toggling the tick ask for no focus.
  EXPECT_EQ(focus.count(), 3);
}

TEST(ComposerView, PickedFilesUploadOneByOneAgainstTheServer) {
  dwen::testing::FakeServer server;
  dwen::testing::FakeFiles fake;
  server.set_handler([&](const dwen::testing::LoggedRequest &r) { return fake.handle(r); });
  TempDir dir;
  // Kept apart from the folder of source files, so that the emptiness check at the end sees only
  // what the uploads wrote.
  TempDir folder;
  { std::ofstream(dir.path() / "one.txt") << "first file"; }
  { std::ofstream(dir.path() / "two.txt") << "second"; }
  composer::Composer c;
  c.set_context(dwen::core::api::connect(server.url(), std::string("tok")));
  c.set_upload_folder(folder.path());
  // "gone.txt" is deliberately not created, to have one pick fail beside two that work. The
  // composer takes ownership of the picker.
  auto picker = std::make_unique<FakePicker>(std::vector<fs::path>{
      dir.path() / "one.txt", dir.path() / "two.txt", dir.path() / "gone.txt"});
  c.set_picker(std::move(picker));
  c.setText("with files");
  c.attachFiles();
  ASSERT_EQ(c.tray().items().size(), 3u);
  // "first file" is 10 bytes. The absent file gets its row all the same, with size 0, and fails
  // only when its upload is tried.
  EXPECT_EQ(c.tray().items()[0].size, 10u);
  EXPECT_EQ(c.tray().items()[2].size, 0u);
  // While any item uploads, Enter does nothing.
  QSignalSpy composed(&c, &composer::Composer::composed);
  c.takeDraft();
  EXPECT_EQ(composed.count(), 0);
  // Waits until no item is uploading rather than until all are ready, because the absent file ends
  // as Failed. The wait is needed since uploads finish after attachFiles has returned.
  ASSERT_TRUE(dwen::testing::wait_until([&] {
    return std::ranges::none_of(c.tray().items(),
                                [](const TrayItem &t) { return t.state == State::Uploading; });
  }));
  // This refers to the composer's own list, so it must not be indexed after takeDraft below, which
  // empties the tray.
  const auto &items = c.tray().items();
  EXPECT_EQ(items[0].state, State::Ready);
  EXPECT_EQ(items[1].state, State::Ready);
  EXPECT_EQ(items[2].state, State::Failed);
  EXPECT_FALSE(items[2].error.empty());
  // Two uploads for three picks: the absent file did not reach the server as an upload.
  EXPECT_EQ(fake.uploads().size(), 2u);
  EXPECT_TRUE(fs::is_empty(folder.path()));  // the sealed copies are gone
  c.takeDraft();
  ASSERT_EQ(composed.count(), 1);
  const auto sent = composed.at(0).at(0).value<composer::ComposedMessage>();
  // The failed item neither blocks the send nor goes with it, and the two good files keep the
  // order in which they were picked. The failed row is cleared with the rest.
  ASSERT_EQ(sent.files.size(), 2u);
  EXPECT_EQ(sent.files[0].name, "one.txt");
  EXPECT_EQ(sent.files[1].name, "two.txt");
  EXPECT_TRUE(c.tray().empty());
}

// The request path the portal makes for a handle token, subscribed to before the call: the
// sender's unique name without its ":" and with "." turned into "_", then the token.
TEST(Portal, RequestPathsFollowTheSenderAndTheToken) {
  struct Case {
    const char *unique_name;
    const char *token;
    const char *path;
  } cases[] = {
      {":1.42", "dwen7", "/org/freedesktop/portal/desktop/request/1_42/dwen7"},
      {":1.2048", "dwen1", "/org/freedesktop/portal/desktop/request/1_2048/dwen1"},
      {":12.3.4", "t", "/org/freedesktop/portal/desktop/request/12_3_4/t"},
  };
  // The last case shows that all dots are replaced and not just the first: ":12.3.4" becomes
  // "12_3_4".
  for (const auto &c : cases) {
    EXPECT_EQ(files::portal_request_path(c.unique_name, c.token).toStdString(), c.path);
  }
}

TEST(Portal, OnlyAnAcceptedAnswerGivesLocalPaths) {
  // One address of the three is not a local file and must be skipped without spoiling the others.
  // In the last, "%20" has to be decoded, giving "/tmp/c d.png".
  const QVariantMap results{
      {"uris", QStringList{"file:///tmp/a.txt", "https://x.example/b", "file:///tmp/c%20d.png"}}};
  const auto paths = files::portal_paths(0, results);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], fs::path("/tmp/a.txt"));
  EXPECT_EQ(paths[1], fs::path("/tmp/c d.png"));
  // The same results are passed again, so the response code alone decides: anything listed beside
  // a code of 1 or 2 is ignored.
  EXPECT_TRUE(files::portal_paths(1, results).empty()) << "cancelled";
  EXPECT_TRUE(files::portal_paths(2, results).empty()) << "failed";
}
