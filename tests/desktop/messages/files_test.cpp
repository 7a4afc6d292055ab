// A message's files: picture boxes and cards, and the downloads behind their clicks against the
// fake server: saved under free names and revealed, pictures opened from the private folder,
// and every failure reported as one line.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QSignalSpy>

#include "dwen/core/api/api.hpp"
#include "dwen/core/files/uploads.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "messages/message_files.hpp"

namespace files = dwen::message_files;
namespace uploads = dwen::core::uploads;
namespace codec = dwen::proto::codec;
namespace fs = std::filesystem;
using dwen::core::conversation::FileEntry;
using dwen::testing::FakeServer;
using dwen::testing::Scripted;

namespace {

// A folder of its own for each object, removed with all its contents when the object goes.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X's, so the pattern must be a string that can be
    // changed.
    std::string pattern = (fs::temp_directory_path() / "dwen-files-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

// Reads bytes unchanged. A file that is not there gives an empty string, so compare with contents
// that are not empty.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Records what the desktop was asked to do.
class FakePlatform : public files::FilePlatform {
 public:
  // Keeps a reference to the log, which must outlive this object. The fixture declares its log
  // before the downloads that own the platform, so it is destroyed after them.
  explicit FakePlatform(std::vector<std::string> &log) : log_(log) {}
  void open(const fs::path &path) override { log_.push_back("open " + path.string()); }
  void reveal(const fs::path &path) override { log_.push_back("reveal " + path.string()); }

 private:
  std::vector<std::string> &log_;
};

}  // namespace

// The box is at most 360 by 280 and keeps the shape: 1200 by 600 is scaled by 0.3 to 360 by 180,
// and 300 by 1000 by 0.28 to 84 by 280. Smaller pictures keep their size, and no side drops below
// 1, even for zero or negative input. At 720 wide with no height the result is 150, as if the
// height had been 300 and halved.
TEST(MessageFiles, PictureBoxesFitAndNeverGrow) {
  struct Case {
    std::optional<std::int64_t> w, h;
    QSize box;
  };
  const std::vector<Case> cases = {
      {1200, 600, {360, 180}},
      {200, 100, {200, 100}},
      {std::nullopt, std::nullopt, {360, 270}},
      {300, 1000, {84, 280}},
      {0, -5, {1, 1}},
      {720, std::nullopt, {360, 150}},
      // Wider than 360:1 and taller than 1:280: the short side stays 1 px.
      {3610, 1, {360, 1}},
      {100000, 3, {360, 1}},
      {1, 2810, {1, 280}},
      {4, 1000000, {1, 280}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(files::picture_box(c.w, c.h), c.box);
  }
}

// Saved files go to the desktop's download folder when it is there, else to the home folder:
// never to a temporary folder that others share.
TEST(MessageFiles, TheDownloadFolderIsTheDesktopsElseHome) {
  struct Case {
    const char *name;
    std::optional<std::string> setting;  // XDG_DOWNLOAD_DIR in the user's folder settings
    std::vector<std::string> folders;    // made under home
    std::string expected;                // under home; empty: home itself
  };
  // A folder named in the settings but missing leads straight to home, even when Downloads exists.
  const Case cases[] = {
      {"the usual folder", std::nullopt, {"Downloads"}, "Downloads"},
      {"no Downloads", std::nullopt, {}, ""},
      {"a folder of the settings", R"("$HOME/Fetched")", {"Fetched", "Downloads"}, "Fetched"},
      {"the folder of the settings is gone", R"("$HOME/Fetched")", {"Downloads"}, ""},
  };
  // Copies the value, since the setenv calls below may overwrite what getenv points to, and tells
  // an unset variable from an empty one.
  const auto saved = [](const char *name) -> std::optional<std::string> {
    const char *value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto home_before = saved("HOME");
  const auto config_before = saved("XDG_CONFIG_HOME");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    TempDir config;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    for (const auto &folder : c.folders) {
      fs::create_directory(home.path() / folder);
    }
    if (c.setting) {
      // The stream is a temporary, closed at the end of the statement, so the settings are on disk
      // before download_folder reads them.
      std::ofstream(config.path() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=" << *c.setting << "\n";
    }
    const fs::path folder = files::download_folder();
    // Joining an empty name would add a trailing separator and make a path unequal to home, hence
    // the separate case.
    EXPECT_EQ(folder, c.expected.empty() ? home.path() : home.path() / c.expected);
    EXPECT_NE(folder, fs::temp_directory_path());
  }
  // Reached even after a failed case, because the loop uses EXPECT, which does not leave the test.
  // Later tests get their environment back.
  for (const auto &[name, value] :
       {std::pair{"HOME", home_before}, std::pair{"XDG_CONFIG_HOME", config_before}}) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

TEST(MessageFiles, CardTexts) {
  dwen::i18n::set_locale("en_US");
  EXPECT_EQ(files::kind_icon("image/png"), "image");
  EXPECT_EQ(files::kind_icon("video/mp4"), "video");
  EXPECT_EQ(files::kind_icon("audio/ogg"), "volume");
  EXPECT_EQ(files::kind_icon("application/pdf"), "file");
  // Starts with "image" but not with "image/", so the slash is part of the match.
  EXPECT_EQ(files::kind_icon("imagery/x"), "file");
  // A negative size is shown as zero.
  EXPECT_EQ(files::card_size(0), files::card_size(-20));
  EXPECT_EQ(files::card_size(0), "0 bytes");
  EXPECT_EQ(files::card_tooltip("a/b.txt"), "Save a/b.txt to Downloads");
  EXPECT_EQ(files::failure_text("That file's key could not be read."),
            "Could not open the file: That file's key could not be read.");
}

// Connects the downloads to a fake server that serves sealed files, with one folder for saves and
// one for the private files. The downloads are declared after server, folders and log, so they are
// destroyed before what they use.
class Downloads : public ::testing::Test {
 protected:
  FakeServer server;
  TempDir saves;
  TempDir runtime;
  std::vector<std::string> log;
  std::array<std::uint8_t, 32> key{};
  std::string key_text;
  files::Downloads downloads;
  std::optional<std::string> saved_runtime;

  void SetUp() override {
    for (std::size_t i = 0; i < key.size(); ++i) {
      // Bytes 7 to 38, one fixed key that both serve() and file() use.
      key[i] = static_cast<std::uint8_t>(i + 7);
    }
    key_text = codec::b64_encode(key);
    if (const char *old = std::getenv("XDG_RUNTIME_DIR")) {
      saved_runtime = old;
    }
    // The XDG standard asks for a runtime folder that its owner alone can enter.
    fs::permissions(runtime.path(), fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    downloads.set_context(dwen::core::api::connect(server.url(), std::string("tok")));
    // The downloads own the platform, so tests look at what it did through the log.
    downloads.set_platform(std::make_unique<FakePlatform>(log));
    downloads.set_save_folder(saves.path());
  }
  void TearDown() override {
    if (saved_runtime) {
      ::setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // Seals the contents with the fixture's key and answers with the raw container, as the server
  // holds it. The downloads open it with the key from file().
  void serve(std::int64_t id, const std::string &plain) {
    const auto sealed = uploads::seal_file(codec::as_bytes(plain), key);
    Scripted reply;
    reply.status = 200;
    reply.body.assign(sealed.begin(), sealed.end());
    server.route("GET", "/files/" + std::to_string(id), reply);
  }
  // Takes the key text made in SetUp. The name is whatever a sender might write, slashes included.
  FileEntry file(std::int64_t id, std::string name) {
    FileEntry entry;
    entry.id = id;
    entry.key = key_text;
    entry.name = std::move(name);
    return entry;
  }
};

TEST_F(Downloads, SavesUnderFreeNamesAndRevealsEach) {
  serve(5, "first");
  QSignalSpy finished(&downloads, &files::Downloads::finished);
  // All three start before any has finished, so they compete for the free names.
  downloads.save_file(file(5, "notes.txt"));
  downloads.save_file(file(5, "notes.txt"));
  // The slash becomes an underscore, so no subfolder is made and the name does not clash with
  // "notes.txt".
  downloads.save_file(file(5, "a/notes.txt"));
  ASSERT_TRUE(dwen::testing::wait_until([&] { return finished.count() == 3; }));
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(saves.path())) {
    names.push_back(e.path().filename().string());
  }
  // A directory is listed in no particular order.
  std::sort(names.begin(), names.end());
  // Each save took its own name, whichever finished first; none wrote over another.
  EXPECT_EQ(names, (std::vector<std::string>{"a_notes.txt", "notes (1).txt", "notes.txt"}));
  EXPECT_EQ(read_file(saves.path() / "notes (1).txt"), "first");
  ASSERT_EQ(log.size(), 3u);
  for (const auto &entry : log) {
    // rfind from position 0 tests the prefix alone. The order of the entries is left open, since
    // any save may finish first.
    EXPECT_EQ(entry.rfind("reveal " + saves.path().string(), 0), 0u) << entry;
  }
}

TEST_F(Downloads, PicturesOpenFromThePrivateFolderTypedByTheirBytes) {
  // A PNG signature is enough for the type; the sender's name says nothing about it.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\0IHDR", 16);
  serve(42, png);
  QSignalSpy finished(&downloads, &files::Downloads::finished);
  downloads.open_picture(file(42, "run-me.sh"));
  ASSERT_TRUE(dwen::testing::wait_until([&] { return finished.count() == 1; }));
  // The name is the file's id with an ending chosen from the bytes. Nothing of "run-me.sh" is
  // kept, so the sender cannot choose what kind of file the desktop opens.
  const fs::path expected = runtime.path() / "dwen-files" / "42.png";
  ASSERT_EQ(log, (std::vector<std::string>{"open " + expected.string()}));
  EXPECT_EQ(read_file(expected), png);
  // Opening it again writes the same file again.
  downloads.open_picture(file(42, "run-me.sh"));
  ASSERT_TRUE(dwen::testing::wait_until([&] { return finished.count() == 2; }));
  EXPECT_EQ(log.size(), 2u);
  // The same path both times: unlike saves, pictures are not given a new free name.
  EXPECT_EQ(log[1], log[0]);
}

TEST_F(Downloads, FailuresBecomeOneLine) {
  serve(5, "plain text, not a picture");
  // Routed by hand because serve() always seals properly.
  Scripted damaged;
  damaged.status = 200;
  damaged.body = "DWEN"
                 "E1"
                 "garbage garbage garbage garbage";
  server.route("GET", "/files/6", damaged);
  struct Case {
    const char *name;
    FileEntry entry;
    bool picture;
    std::string text;
  };
  auto wrong_key = file(5, "a.txt");
  // This is valid base64 but decodes to 8 bytes where a key has 32, so the length is what fails.
  wrong_key.key = codec::b64_encode(std::array<std::uint8_t, 8>{});
  const std::vector<Case> cases = {
      {"key that does not decode", wrong_key, false,
       "Could not open the file: That file's key could not be read."},
      {"no such file", file(404, "a.txt"), false,
       "Could not open the file: That is not there, or this is not a Dwen server."},
      {"damaged container", file(6, "a.txt"), false,
       "Could not open the file: ciphertext does not open"},
      {"not a picture", file(5, "a.png"), true,
       "Could not open the file: That file is not a picture."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new spy for each case, so the count starts at zero, and made before the call so that a
    // failure reported at once is caught as well.
    QSignalSpy failed(&downloads, &files::Downloads::failed);
    if (c.picture) {
      downloads.open_picture(c.entry);
    } else {
      downloads.save_file(c.entry);
    }
    ASSERT_TRUE(dwen::testing::wait_until([&] { return failed.count() == 1; }));
    EXPECT_EQ(failed.at(0).at(0).toString().toStdString(), c.text);
  }
  // Nothing was opened or revealed, and a failed download leaves no partial file in the save
  // folder.
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(fs::is_empty(saves.path()));
}
