// The fake server's file endpoints with a sealed file going round: sealed for upload, posted as
// a multipart form, stored, downloaded and opened again.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/thread_pool.hpp>
#include <curl/curl.h>
#include <stdlib.h>

#include "dwen/core/api.hpp"
#include "dwen/core/uploads.hpp"
#include "dwen/testing/fake_files.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"

namespace api = dwen::core::api;
namespace uploads = dwen::core::uploads;
namespace fs = std::filesystem;
using dwen::testing::FakeFiles;
using dwen::testing::FakeServer;
using dwen::testing::FormPart;
using dwen::testing::Runner;

namespace {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "dwen-files-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t collect(char *data, std::size_t size, std::size_t n, void *out) {
    static_cast<std::string *>(out)->append(data, size * n);
    return size * n;
}

// The form of an upload as libcurl's multipart support writes it: the container file as part
// "file" named "sealed", then the kind.
std::string post_form(const std::string &url, const fs::path &container, const std::string &kind) {
    CURL *easy = curl_easy_init();
    curl_mime *form = curl_mime_init(easy);
    curl_mimepart *file = curl_mime_addpart(form);
    curl_mime_name(file, "file");
    curl_mime_filedata(file, container.c_str());
    curl_mime_filename(file, "sealed");
    curl_mimepart *kind_part = curl_mime_addpart(form);
    curl_mime_name(kind_part, "kind");
    curl_mime_data(kind_part, kind.c_str(), CURL_ZERO_TERMINATED);
    std::string reply;
    curl_easy_setopt(easy, CURLOPT_URL, (url + "/api/v1/files").c_str());
    curl_easy_setopt(easy, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    EXPECT_EQ(curl_easy_perform(easy), CURLE_OK);
    curl_mime_free(form);
    curl_easy_cleanup(easy);
    return reply;
}

TEST(FakeFilesServer, SealedFileGoesRound) {
    Runner run;
    boost::asio::thread_pool pool(2);
    FakeServer server;
    FakeFiles files;
    server.set_handler([&](const dwen::testing::LoggedRequest &r) { return files.handle(r); });
    TempDir dir;

    std::string content(150'000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    { std::ofstream(dir.path() / "report.pdf", std::ios::binary) << content; }
    auto prepared = uploads::prepare_upload(dir.path() / "report.pdf", "report.pdf", dir.path());
    ASSERT_TRUE(prepared.has_value()) << prepared.error();

    const std::string reply = post_form(server.url(), prepared->container->path(), prepared->kind);
    auto made = uploads::read_made(reply);
    ASSERT_TRUE(made.has_value()) << reply;

    const auto stored = files.uploads();
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].parts.size(), 2u);
    EXPECT_EQ(stored[0].parts[0].name, "file");
    EXPECT_EQ(stored[0].parts[0].filename, "sealed");
    EXPECT_EQ(stored[0].parts[0].body.size(), prepared->container_size);
    EXPECT_EQ(stored[0].parts[1].name, "kind");
    EXPECT_EQ(stored[0].parts[1].body, "file");
    EXPECT_FALSE(stored[0].parts[1].filename.has_value());
    // The server sees ciphertext only: no plaintext run of the file is in the container.
    EXPECT_EQ(stored[0].parts[0].body.find(content.substr(1000, 64)), std::string::npos);

    TempDir out;
    const auto ctx = api::connect(server.url(), std::nullopt);
    auto saved = run(uploads::download_file(ctx, made->file.id, prepared->key, out.path(), "report.pdf",
                                            uploads::Placement::FreeName, pool.get_executor()));
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(read_file(*saved), content);

    auto missing = run(uploads::download_file(ctx, 999, prepared->key, out.path(), "x",
                                              uploads::Placement::FreeName, pool.get_executor()));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().status, 404);
}

TEST(FakeFilesServer, MultipartReading) {
    const std::string type = "multipart/form-data; boundary=XyZ";
    auto parts = dwen::testing::parse_multipart(
        type, "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"sealed\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\nA\r\nB\r\n--XyZ\r\n"
              "Content-Disposition: form-data; name=\"kind\"\r\n\r\nimage\r\n--XyZ--\r\n");
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].body, "A\r\nB");
    EXPECT_EQ((*parts)[0].content_type, "application/octet-stream");
    EXPECT_EQ((*parts)[1].body, "image");
    for (const auto &[t, body] : std::vector<std::pair<std::string, std::string>>{
             {"text/plain", "--XyZ--"},
             {"multipart/form-data", "--XyZ--"},
             {type, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end"},
             {type, "--XyZ\r\nX-Other: 1\r\n\r\nbody\r\n--XyZ--"},
         }) {
        EXPECT_FALSE(dwen::testing::parse_multipart(t, body).has_value()) << body;
    }
}

} // namespace
