// The upload job against the fake server's file endpoints: a picked file sealed, posted as a
// multipart form, stored, downloaded and opened again; the exact form bytes the server gets;
// the server's refusals; and local files that are gone before they are sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <boost/asio/thread_pool.hpp>
#include <stdlib.h>

#include "dwen/core/api/api.hpp"
#include "dwen/core/files/uploads.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/testing/fake_files.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"

namespace api = dwen::core::api;
namespace uploads = dwen::core::uploads;
namespace codec = dwen::proto::codec;
namespace fs = std::filesystem;
using dwen::testing::FakeFiles;
using dwen::testing::FakeServer;
using dwen::testing::LoggedRequest;
using dwen::testing::Runner;
using dwen::testing::Scripted;

namespace {

// Owns one fresh directory from construction to destruction and deletes it with everything still
// inside, so a failed test leaves nothing behind for the next one.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place with the name it picked, so it needs a writable,
    // null-terminated buffer, which a string's data() gives and a literal would not.
    std::string pattern = (fs::temp_directory_path() / "dwen-files-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }
  // Lets a test check that an upload has removed its sealed container from the staging folder,
  // whether it succeeded or failed.
  bool empty() const { return fs::is_empty(path_); }

 private:
  fs::path path_;
};

// Binary mode keeps line endings as they are on disk. A path that cannot be opened reads as an
// empty string, so callers compare the content and not merely the call.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary: it is flushed and closed at the end of the statement, before any
// upload opens the same path.
void write_file(const fs::path &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Fills the buffer with predictable bytes whose cycle shifts by one every 251 bytes. Without that
// shift the bytes would repeat every 256 and all the 65,536-byte chunks would look alike; with it,
// byte 0 is 0 and byte 65,536 is 261 mod 256 = 5, so chunks out of order show up.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>(i * 7 + i / 251);
  return out;
}

// A 3×2 PNM picture: decodes whatever the name says.
std::string tiny_picture() {
  // The header gives width, height and the largest sample value; then come 3 × 2 pixels of three
  // samples, hence 18 bytes, the last being 17 × 13 = 221. The whole picture is 29 bytes long.
  std::string out = "P6\n3 2\n255\n";
  for (int i = 0; i < 18; ++i)
    out.push_back(static_cast<char>(i * 13));
  return out;
}

// Takes everything after the prefix as the boundary. A missing header or another content type
// gives an empty string, which callers must rule out before they build the expected body.
std::string boundary_of(const LoggedRequest &request) {
  const std::string type = request.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  return type.starts_with(prefix) ? type.substr(prefix.size()) : std::string();
}

// A form post and its reply body read whole.
struct Posted {
  // Set when the post failed or its reply body could not be read. In the first case the status
  // stays 0; in the second it is the reply's own status.
  std::optional<api::ApiError> error;
  std::uint16_t status = 0;
  std::string body;
};

// The parameters are taken by value so that the coroutine's frame holds its own copies while it is
// suspended; references could outlive what the caller passed.
boost::asio::awaitable<Posted> post(api::ApiCtx ctx, std::string path,
                                    std::vector<api::FormPart> parts) {
  auto job = api::post_form(std::move(ctx), std::move(path), std::move(parts));
  auto reply = co_await std::move(job);
  if (!reply)
    co_return Posted{reply.error(), 0, {}};
  auto body = co_await api::read_json_body(*reply);
  if (!body)
    co_return Posted{body.error(), reply->status(), {}};
  co_return Posted{std::nullopt, reply->status(), std::move(*body)};
}

// One test's server, runner and folders.
struct Bench {
  Runner run;
  boost::asio::thread_pool pool{2};
  FakeServer server;
  FakeFiles files;
  TempDir source;   // the picked files
  TempDir staging;  // where the sealed containers wait to be sent
  api::ApiCtx ctx;

  Bench() {
    // The handler captures this, so a Bench has to stay where it was built. A test that wants
    // another answer adds a route for the path.
    server.set_handler([this](const LoggedRequest &r) { return files.handle(r); });
    // The token given here is the one the first test expects back in the Authorization header, as
    // "Bearer secret-token".
    ctx = api::connect(server.url(), std::string("secret-token"));
  }
  // The body of a destructor runs before the members are destroyed, so the pool's threads are
  // finished before the folders they work in are deleted.
  ~Bench() { pool.join(); }

  // Runs the whole job to its end and returns its result. The path on disk and the shown name are
  // passed separately, so a test can make them differ.
  api::Result<dwen::core::conversation::FileEntry> upload(const std::string &file_name,
                                                          const std::string &shown_name) {
    return run(uploads::upload_file(ctx, source.path() / file_name, shown_name, staging.path(),
                                    pool.get_executor()));
  }
};

TEST(UploadJob, PostsTheSealedFileAsAForm) {
  struct Case {
    std::string name;
    std::string content;
    std::string mime;
    std::string kind;
    bool picture;
  };
  // The last two rows hold a picture that would decode, yet get no size or thumbnail, because
  // their names make them SVG and text. The PNG row holds the same PNM bytes and does get them:
  // the name decides whether a picture is tried, the content how it is read. At 150,000 bytes the
  // first row takes three chunks.
  const std::vector<Case> cases = {
      {"report.pdf", pattern(150'000), "application/pdf", "file", false},
      {"empty.txt", "", "text/plain", "file", false},
      {"photo.png", tiny_picture(), "image/png", "image", true},
      {"drawing.svg", tiny_picture(), "image/svg+xml", "image", false},
      {"notes.txt", tiny_picture(), "text/plain", "file", false},
  };
  Bench bench;
  std::vector<std::string> keys;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // One bench serves all the cases, so the log is emptied to let each case expect exactly one
    // request.
    bench.server.clear_requests();
    write_file(bench.source.path() / c.name, c.content);
    auto entry = bench.upload(c.name, c.name);
    ASSERT_TRUE(entry.has_value()) << entry.error().message;
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->mime, c.mime);
    EXPECT_EQ(entry->size, static_cast<std::int64_t>(c.content.size()));
    EXPECT_EQ(entry->width.has_value(), c.picture);
    EXPECT_EQ(entry->thumb.has_value(), c.picture);
    if (c.picture) {
      EXPECT_EQ(entry->width, 3);
      EXPECT_EQ(entry->height, 2);
      EXPECT_TRUE(entry->thumb->starts_with("data:image/jpeg;base64,"));
    }
    // A 32-byte key is 256 bits; at 6 bits a character that takes 43 characters of base64 without
    // padding.
    EXPECT_EQ(entry->key.size(), 43u);
    keys.push_back(entry->key);
    EXPECT_TRUE(bench.staging.empty()) << "the sealed container is left behind";

    // The request as the server read it off the wire.
    const auto requests = bench.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto &request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/files");
    EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(request.header("Accept"), "application/json");
    const std::string boundary = boundary_of(request);
    ASSERT_FALSE(boundary.empty()) << request.header("Content-Type").value_or("(none)");

    // Unlike the request log, the stored uploads add up over the cases, so this case's upload is
    // the last one.
    const auto stored = bench.files.uploads();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back().id, entry->id);
    ASSERT_EQ(stored.back().parts.size(), 2u);
    // The key and nonce prefix are fresh for each upload, so the container's bytes cannot be known
    // beforehand. They are taken from the server, measured here, set into the expected form and
    // finally opened with the entry's key.
    const std::string container = stored.back().parts[0].body;
    EXPECT_EQ(container.size(), uploads::container_size(c.content.size()));
    const std::string expected =
        "--" + boundary + "\r\n" +
        "Content-Disposition: form-data; name=\"file\"; filename=\"sealed\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        container + "\r\n--" + boundary + "\r\n" +
        "Content-Disposition: form-data; name=\"kind\"\r\n\r\n" + c.kind + "\r\n--" + boundary +
        "--\r\n";
    // Compared as a plain bool, so that a mismatch does not print 150,000 binary bytes into the
    // test log.
    EXPECT_TRUE(request.body == expected) << "the form's bytes differ";
    // Neither the name, the type nor the plaintext reaches the server.
    EXPECT_EQ(request.body.find(c.name), std::string::npos);
    // Looks for 64 bytes from the middle of the content, for the PDF those from 75,000 on, in its
    // second chunk. Shorter contents are skipped: an empty excerpt, for one, would be found in any
    // body.
    if (c.content.size() >= 64) {
      EXPECT_EQ(request.body.find(c.content.substr(c.content.size() / 2, 64)), std::string::npos);
    }

    // The entry's key opens what the server stored.
    auto key = codec::b64_decode(entry->key);
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->size(), 32u);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(container.data());
    // The views borrow from container and key, which both stay alive until the opened bytes have
    // been compared.
    auto opened = uploads::open_file(uploads::ByteView(bytes, container.size()),
                                     uploads::FileKeyView(key->data(), 32));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(std::string(opened->begin(), opened->end()), c.content);
  }
  EXPECT_EQ(bench.files.uploads().size(), cases.size());
  // Every upload has its own key, the same bytes uploaded twice too.
  write_file(bench.source.path() / "again.pdf", pattern(150'000));
  auto again = bench.upload("again.pdf", "report.pdf");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  // This has to come before the sort, while keys[0] is still the key of report.pdf, whose bytes
  // were just uploaded again.
  EXPECT_NE(again->key, keys[0]);
  std::sort(keys.begin(), keys.end());
  // After sorting, equal keys would stand side by side, so finding no equal neighbours means that
  // all of them differ.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST(UploadJob, UploadedFileDownloadsAgain) {
  Bench bench;
  // 200,000 bytes are three full chunks and a short fourth one, so the way back has to join
  // several chunks.
  const std::string content = pattern(200'000);
  write_file(bench.source.path() / "picked.bin", content);
  auto entry = bench.upload("picked.bin", "report.pdf");  // the shown name decides, not the path
  ASSERT_TRUE(entry.has_value()) << entry.error().message;
  EXPECT_EQ(entry->mime, "application/pdf");

  // A new folder for the download: it holds no report.pdf yet, so the free name is the entry's own
  // name without a number.
  TempDir out;
  auto saved =
      bench.run(uploads::download_file(bench.ctx, entry->id, entry->key, out.path(), entry->name,
                                       uploads::Placement::FreeName, bench.pool.get_executor()));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->filename(), "report.pdf");
  EXPECT_EQ(read_file(*saved), content);
}

TEST(UploadJob, FailuresAreReportedAndLeaveNothingBehind) {
  struct Case {
    std::string what;
    std::optional<Scripted> reply;  // none: the fake file endpoints answer
    bool source_exists;
    std::string message;
    std::optional<std::uint16_t> status;
  };
  // The first three rows are refusals by status, and the error carries it: the server's text is
  // used if it sent one, otherwise a text made from the status, with a wording of its own for 401.
  // The next two have status 200 but a useless body, so the error has no status. The last never
  // gets a reply at all.
  const std::vector<Case> cases = {
      {"the server's own error text", Scripted::json(413, R"({"error":"That file is too large."})"),
       true, "That file is too large.", 413},
      {"a bare server error", Scripted{500, "", {}, {}, {}, {}, false}, true,
       "The server answered 500 Internal Server Error.", 500},
      {"signed out", Scripted::json(401, "{}"), true, "You have been signed out. Sign in again.",
       401},
      {"a reply without an id", Scripted::json(200, R"({"file":{}})"), true,
       api::text_answer_nonsense(), std::nullopt},
      {"a reply that is not JSON", Scripted::json(200, "<html>"), true, api::text_answer_nonsense(),
       std::nullopt},
      {"the picked file is gone", std::nullopt, false, "No such file or directory (os error 2)",
       std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A new bench for each case, so that no route or logged request carries over from the one
    // before.
    Bench bench;
    if (c.reply)
      bench.server.route("POST", "/api/v1/files", *c.reply);
    if (c.source_exists)
      write_file(bench.source.path() / "report.pdf", pattern(70'000));
    auto entry = bench.upload("report.pdf", "report.pdf");
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error().message, c.message);
    EXPECT_EQ(entry.error().status, c.status);
    EXPECT_TRUE(bench.staging.empty()) << "the sealed container is left behind";
    // A refused upload is sent once and not tried again, even after a 500. A missing source is
    // noticed before any request goes out.
    EXPECT_EQ(bench.server.requests().size(), c.source_exists ? 1u : 0u);
  }
}

TEST(UploadJob, UnreachableServer) {
  std::string url;
  {
    // The server lives only long enough to give out its address. Once the scope ends nothing
    // answers there, and the upload meets a failed connection instead of a refusal.
    FakeServer gone;
    url = gone.url();
  }
  Runner run;
  boost::asio::thread_pool pool(2);
  TempDir source, staging;
  write_file(source.path() / "a.txt", "hello");
  auto ctx = api::connect(url, std::nullopt);
  auto entry = run(uploads::upload_file(ctx, source.path() / "a.txt", "a.txt", staging.path(),
                                        pool.get_executor()));
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message,
            "Cannot reach the server. Check the address and your connection.");
  // No status, since no reply came. That is how a caller can tell this from an error the server
  // itself sent.
  EXPECT_FALSE(entry.error().status.has_value());
  EXPECT_TRUE(staging.empty());
  pool.join();
}

TEST(PostForm, RefusesBeforeAnythingIsSent) {
  Bench bench;
  write_file(bench.source.path() / "there.bin", "bytes");
  const fs::path there = bench.source.path() / "there.bin";
  struct Case {
    std::string what;
    std::string path;
    // A part's body is either a string, sent as it is, or a path, whose file is read when the form
    // is made.
    std::vector<api::FormPart> parts;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a file that disappeared",
       "/api/v1/files",
       {{"kind", std::nullopt, std::nullopt, std::string("file")},
        {"file", "sealed", std::nullopt, bench.source.path() / "gone.bin"}},
       "No such file or directory (os error 2)"},
      {"a folder in place of a file",
       "/api/v1/files",
       {{"file", "sealed", std::nullopt, bench.source.path()}},
       "Is a directory (os error 21)"},
      {"another origin",
       "@127.0.0.2/api/v1/files",
       {{"file", "sealed", std::nullopt, there}},
       api::text_not_server_address()},
      {"a line break in a part name",
       "/api/v1/files",
       {{"kind\r\nX-Forged: 1", std::nullopt, std::nullopt, std::string("file")}},
       "Something went wrong talking to the server: a form part's name or type is not valid"},
      {"a line break in a file name",
       "/api/v1/files",
       {{"file", "sealed\"\r\n\r\nforged", std::nullopt, there}},
       "Something went wrong talking to the server: a form part's name or type is not valid"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto posted = bench.run(post(bench.ctx, c.path, c.parts));
    ASSERT_TRUE(posted.error.has_value());
    EXPECT_EQ(posted.error->message, c.message);
    EXPECT_FALSE(posted.error->status.has_value());
  }
  // Checked once after the loop, so a single request from any of the cases fails the test.
  EXPECT_TRUE(bench.server.requests().empty());
}

TEST(PostForm, SendsTheGivenPartsInOrder) {
  Bench bench;
  bench.server.route("POST", "/api/v1/form", Scripted::json(201, R"({"ok":true})"));
  write_file(bench.source.path() / "local-name.txt", "from disk\r\n--not a boundary");
  // The three parts cover the header forms: neither file name nor type, a type alone, and both.
  // The first body needs its length of 3, or the string would end at the null byte. The file's
  // content has a line break and two dashes, which look like a delimiter but must pass through
  // unchanged.
  std::vector<api::FormPart> parts = {
      {"note", std::nullopt, std::nullopt, std::string("a\0b", 3)},
      {"doc", std::nullopt, "text/plain", bench.source.path() / "local-name.txt"},
      {"pic", "shown.png", "image/png", std::string("PNG")},
  };
  const auto posted = bench.run(post(bench.ctx, "/api/v1/form", parts));
  ASSERT_FALSE(posted.error.has_value()) << posted.error->message;
  // The route answers 201, so this also shows that the status is passed on as received and not
  // taken to be 200.
  EXPECT_EQ(posted.status, 201);
  EXPECT_EQ(posted.body, R"({"ok":true})");

  const auto requests = bench.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string b = boundary_of(requests[0]);
  ASSERT_FALSE(b.empty());
  // The local file's name is not sent when no file name is asked for.
  const std::string expected =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n" +
      std::string("a\0b", 3) + "\r\n--" + b +
      "\r\nContent-Disposition: form-data; name=\"doc\"\r\nContent-Type: text/plain\r\n\r\n" +
      "from disk\r\n--not a boundary" + "\r\n--" + b +
      "\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"shown.png\"\r\n"
      "Content-Type: image/png\r\n\r\nPNG\r\n--" +
      b + "--\r\n";
  EXPECT_EQ(requests[0].body, expected);
}

TEST(FakeFilesServer, MultipartReading) {
  const std::string type = "multipart/form-data; boundary=XyZ";
  auto parts = dwen::testing::parse_multipart(
      type, "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"sealed\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\nA\r\nB\r\n--XyZ\r\n"
            "Content-Disposition: form-data; name=\"kind\"\r\n\r\nimage\r\n--XyZ--\r\n");
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 2u);
  // The line break inside the body is kept; only the one right before the delimiter belongs to the
  // delimiter.
  EXPECT_EQ((*parts)[0].body, "A\r\nB");
  EXPECT_EQ((*parts)[0].content_type, "application/octet-stream");
  EXPECT_EQ((*parts)[1].body, "image");
  // Refused in turn: another content type, a multipart type without a boundary, a body that never
  // reaches its closing delimiter, and a part without a Content-Disposition to name it.
  for (const auto &[t, body] : std::vector<std::pair<std::string, std::string>>{
           {"text/plain", "--XyZ--"},
           {"multipart/form-data", "--XyZ--"},
           {type, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end"},
           {type, "--XyZ\r\nX-Other: 1\r\n\r\nbody\r\n--XyZ--"},
       }) {
    EXPECT_FALSE(dwen::testing::parse_multipart(t, body).has_value()) << body;
  }
}

}  // namespace
