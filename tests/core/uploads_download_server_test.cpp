// Downloads against the fake server: the container streamed into a temporary file that only
// becomes visible, under a free or a fixed name, once everything has opened.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <boost/asio/thread_pool.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/files/uploads.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"

namespace api = dwen::core::api;
namespace uploads = dwen::core::uploads;
namespace codec = dwen::proto::codec;
namespace fs = std::filesystem;
using dwen::testing::FakeServer;
using dwen::testing::Runner;
using dwen::testing::Scripted;
using uploads::Placement;

namespace {

class TempDir {
 public:
  // mkdtemp fills in the six X characters in place and returns a pointer into the same buffer, so
  // the pattern has to be a writable local string. path_ takes its own copy before that string
  // goes away.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "dwen-download-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

// Lists every name in the folder, dot files included, so a leftover temporary file shows up as
// well as a finished download.
std::vector<std::string> entries(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  // Directory iteration order is unspecified, so sorting is what lets callers compare against a
  // fixed list. A space sorts before a dot, which puts "notes (1).txt" ahead of "notes.txt".
  std::sort(names.begin(), names.end());
  return names;
}

// Binary mode keeps the bytes exact. A file that cannot be opened reads as an empty string, so
// comparing it with non-empty content fails the test.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Deterministic filler: byte 0 is 11, byte 1 is 48, and byte 7 wraps from 270 to 14. As 37 is odd,
// each run of 256 bytes holds every byte value once, zeros and newlines included, so text-style
// handling would be noticed.
std::string plaintext(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return s;
}

// A sealed file with its key in both forms: the raw bytes used for sealing and the base64 text
// handed to the download calls.
struct Served {
  std::array<std::uint8_t, 32> key{};
  std::string key_text;
  std::string container;
};

// The key bytes run 1, 4, 7 up to 94, so they are all different and the same on each run.
Served sealed(const std::string &plain) {
  Served s;
  for (std::size_t i = 0; i < s.key.size(); ++i)
    s.key[i] = static_cast<std::uint8_t>(i * 3 + 1);
  s.key_text = codec::b64_encode(s.key);
  const auto bytes = uploads::seal_file(codec::as_bytes(plain), s.key);
  s.container.assign(bytes.begin(), bytes.end());
  return s;
}

// Without cut_after the whole body is sent; with it, the reply still claims status 200 but ends
// early.
Scripted reply_of(std::string body, std::optional<std::size_t> cut_after = std::nullopt) {
  Scripted r;
  r.status = 200;
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/octet-stream"}};
  if (cut_after) {
    // Send part of the body, then drop the connection.
    r.cut_after = cut_after;
    r.close = true;
  }
  return r;
}

// gtest builds a new fixture for each test, so each starts with an empty folder and its own
// server.
class Download : public ::testing::Test {
 protected:
  Runner run;
  boost::asio::thread_pool pool{2};
  FakeServer server;
  TempDir dir;
  // Must stay declared before file, whose initializer reads it; members are initialized in
  // declaration order.
  const std::string plain = plaintext(200'000);  // four chunks
  const Served file = sealed(plain);

  void serve(Scripted reply) { server.route("GET", "/files/5", std::move(reply)); }
  void serve_file() { serve(reply_of(file.container)); }

  // An empty key selects the fixture's correct one, so only tests about bad keys need to pass
  // their own.
  api::Result<fs::path> download(std::string name, Placement placement, std::string key = {}) {
    const auto ctx = api::connect(server.url(), std::string("tok"));
    return run(uploads::download_file(ctx, 5, key.empty() ? file.key_text : key, dir.path(),
                                      std::move(name), placement, pool.get_executor()));
  }
};

TEST_F(Download, WritesTheOpenedFileUnderAFreeName) {
  serve_file();
  auto first = download("notes.txt", Placement::FreeName);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, dir.path() / "notes.txt");
  EXPECT_EQ(read_file(*first), plain);
  struct stat info{};
  ASSERT_EQ(::stat(first->c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto second = download("notes.txt", Placement::FreeName);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, dir.path() / "notes (1).txt");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"notes (1).txt", "notes.txt"}));

  const auto requests = server.requests();
  // Two downloads make exactly two requests, so finding a free name does not fetch the file again.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/files/5");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
}

TEST_F(Download, NeverFollowsOrReplacesAPlantedLink) {
  serve_file();
  const fs::path victim = dir.path() / "victim";
  { std::ofstream(victim) << "keep me"; }
  fs::create_symlink(victim, dir.path() / "photo.png");

  auto free = download("photo.png", Placement::FreeName);
  ASSERT_TRUE(free.has_value());
  // The link alone occupies the name, so the counter goes in before the extension, just as with a
  // regular file.
  EXPECT_EQ(*free, dir.path() / "photo (1).png");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "photo.png"));
  EXPECT_EQ(read_file(victim), "keep me");

  // Replacing replaces the link itself, never the file it points to.
  auto replaced = download("photo.png", Placement::Replace);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_FALSE(fs::is_symlink(dir.path() / "photo.png"));
  EXPECT_EQ(read_file(dir.path() / "photo.png"), plain);
  EXPECT_EQ(read_file(victim), "keep me");
}

TEST_F(Download, FailuresLeaveNothingBehind) {
  Served damaged = file;
  // Flipping the lowest bit changes the content but keeps the length, so this case differs from
  // the truncated one below.
  damaged.container.back() = static_cast<char>(damaged.container.back() ^ 1);
  // Valid base64, but it decodes to 16 bytes where sealed() uses a 32-byte key, so the length
  // check is reached rather than the decoding error.
  std::string wrong_size_key = codec::b64_encode(std::array<std::uint8_t, 16>{});

  struct FailureCase {
    const char *name;
    Scripted reply;
    std::string key;
    // Empty means the text is not compared, as for the dropped connection.
    std::string message;
    // Set only where the server's status is itself the failure; the cases that break after a 200
    // reply expect none.
    std::optional<std::uint16_t> status;
    // False for both key cases: an unusable key has to be rejected before anything is sent.
    bool requested;
  };
  const std::vector<FailureCase> failures = {
      {"cut halfway",
       reply_of(file.container, file.container.size() / 2),
       {},
       "",
       std::nullopt,
       true},
      {"changed last byte",
       reply_of(damaged.container),
       {},
       "ciphertext does not open",
       std::nullopt,
       true},
      {"truncated container",
       reply_of(file.container.substr(0, file.container.size() - 1)),
       {},
       "ciphertext does not open",
       std::nullopt,
       true},
      {"not a container", reply_of("hello"), {}, "malformed file", std::nullopt, true},
      {"not found",
       Scripted::json(404, R"({"error":"no such file"})"),
       {},
       "no such file",
       404,
       true},
      {"short key", reply_of(file.container), wrong_size_key, "That file's key could not be read.",
       std::nullopt, false},
      {"key not base64url", reply_of(file.container), "***", "malformed base64", std::nullopt,
       false},
  };
  for (const auto &c : failures) {
    SCOPED_TRACE(c.name);
    // Without this, requests from earlier cases would still be logged and the check for no request
    // would fail.
    server.clear_requests();
    serve(c.reply);
    auto result = download("report.pdf", Placement::FreeName, c.key);
    ASSERT_FALSE(result.has_value());
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message);
    }
    EXPECT_EQ(result.error().status, c.status);
    EXPECT_EQ(server.requests().empty(), !c.requested);
    // The folder is shared by all cases, so a partial file left by one would also fail those after
    // it.
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

TEST_F(Download, HostileNameStaysInTheFolder) {
  serve_file();
  auto result = download("../../etc/passwd\n", Placement::FreeName);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->parent_path(), dir.path());
  // Both slashes and the newline become underscores while the dots stay, which leaves a single
  // path component.
  EXPECT_EQ(result->filename(), ".._.._etc_passwd_");
  auto dots = download("..", Placement::FreeName);
  ASSERT_TRUE(dots.has_value());
  // A name of only ".." would mean the parent folder, so a fixed fallback name is expected.
  EXPECT_EQ(dots->filename(), "file");
}

TEST_F(Download, PicturesGoToThePrivateFolderByTheirMagic) {
  // The picture folder is derived from XDG_RUNTIME_DIR, so the variable has to point here before
  // the first download_picture call.
  TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  // The eight-byte PNG signature followed by filler. It is no decodable image, so acceptance can
  // rest only on the leading bytes.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + plaintext(70'000);
  const Served picture = sealed(png);
  server.route("GET", "/files/5", reply_of(picture.container));
  const auto ctx = api::connect(server.url(), std::nullopt);

  auto opened = run(uploads::download_picture(ctx, 5, picture.key_text, pool.get_executor()));
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  const fs::path folder = runtime.path() / "dwen-files";
  // The call is given no name: the file id supplies the stem and the detected type the extension.
  EXPECT_EQ(*opened, folder / "5.png");
  EXPECT_EQ(read_file(*opened), png);
  struct stat info{};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A sender's "picture" that is not one is refused and not kept.
  const Served text = sealed("#!/bin/sh\necho hi\n");
  server.route("GET", "/files/6", reply_of(text.container));
  auto refused = run(uploads::download_picture(ctx, 6, text.key_text, pool.get_executor()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "That file is not a picture.");
  // Only the earlier picture remains, so the refused file left neither a final nor a temporary
  // entry. That first success also ensures the folder exists to be listed.
  EXPECT_EQ(entries(folder), std::vector<std::string>{"5.png"});
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
