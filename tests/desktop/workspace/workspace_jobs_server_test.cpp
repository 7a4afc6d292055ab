// The Workspace's server-wide jobs against the fake server: the server icon, the admin console and
// the trust banner's write of the trust file.
#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <latch>
#include <memory>

#include <unistd.h>

#include <boost/asio/post.hpp>

#include "dwen/core/keys/trust.hpp"
#include "app/dialog_builders.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "fake_effects.hpp"
#include "shell/io.hpp"
#include "workspace/workspace.hpp"

namespace dwen::workspace {
namespace {

using namespace testing;
using dwen::testing::FakeServer;
using dwen::testing::Scripted;
using dwen::testing::wait_until;

// The image is encoded in memory. One flat colour is enough, as PNG is lossless and a single pixel
// then tells which reply was decoded.
std::string png(QColor colour) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// The delay lets a test change the workspace's state while the fetch is still waiting for its
// reply.
Scripted image_reply(QColor colour, std::chrono::milliseconds delay) {
  Scripted reply;
  reply.status = 200;
  reply.body = png(colour);
  reply.delay = delay;
  return reply;
}

// A snapshot with the DM with Alan, or with no conversation (so that no page load runs).
core::session::Bootstrap with_icon(std::optional<std::string> icon_url, bool dm_with_alan = true) {
  core::session::Bootstrap b;
  b.server.name = "North";
  b.server.icon_url = std::move(icon_url);
  b.me = user(1, "Ada", "ada");
  b.users = {user(2, "Alan", "alan")};
  if (dm_with_alan) {
    auto dm = conversation(11, "dm");
    dm.member_ids = std::vector<std::int64_t>{1, 2};
    b.conversations = {dm};
  }
  return b;
}

// The browser, as the workspace hands it addresses.
class Browser : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> opened;

 public slots:
  // setUrlHandler calls this by name through the meta-object, so it has to stay a slot called
  // "open".
  void open(const QUrl &url) { opened.push_back(url); }
};

struct WorkspaceJobs : ::testing::Test {
  FakeServer server;

  core::session::Session session() {
    core::session::Session s;
    s.api = core::api::connect(server.url(), std::string("token"));
    s.keyring = test_keyring(1);
    s.user_id = 1;
    return s;
  }
  // Both arguments are moved into the workspace. A test that needs the keyring later has to copy
  // it out of the session first.
  std::unique_ptr<Workspace> build(core::session::Bootstrap first, core::session::Session s) {
    return std::unique_ptr<Workspace>(
        Workspace::build(std::move(first), std::move(s), dwen::app::make_dialog_builders(nullptr),
                         nullptr, Workspace::BuildOptions{.live = false}));
  }
  // Applies a whole new snapshot. It keeps the DM with Alan, so against a workspace built with the
  // DM only the icon address differs.
  void resync(Workspace &w, std::optional<std::string> icon_url) {
    w.update([&](WorkspaceState &state, Effects &effects) {
      apply_bootstrap(state, with_icon(std::move(icon_url)), effects);
    });
  }
};

TEST_F(WorkspaceJobs, ASnapshotWithoutIconRemovesTheHeldOneAtOnce) {
  server.route("GET", "/icon/1", image_reply(Qt::red, std::chrono::milliseconds(0)));
  auto w = build(with_icon("/icon/1"), session());
  // Without this wait the icon would still be null from the start and the last check would prove
  // nothing.
  ASSERT_TRUE(wait_until([&] { return !w->icon().isNull(); }));
  resync(*w, std::nullopt);
  // Checked without waiting: the icon has to be gone by the time the update returns.
  EXPECT_TRUE(w->icon().isNull());
}

// A fetch that was running when the icon went does not bring it back; a later address does.
TEST_F(WorkspaceJobs, AFetchFromBeforeTheIconWentIsNotApplied) {
  // The red reply comes after 50 ms, while the blue one takes 300 ms. If the outdated red image
  // were applied, the wait below would end on it and the pixel would be red.
  server.route("GET", "/icon/1", image_reply(Qt::red, std::chrono::milliseconds(50)));
  server.route("GET", "/icon/2", image_reply(Qt::blue, std::chrono::milliseconds(300)));
  auto w = build(with_icon("/icon/1"), session());
  resync(*w, std::nullopt);
  resync(*w, "/icon/2");
  ASSERT_TRUE(wait_until([&] { return !w->icon().isNull(); }));
  EXPECT_EQ(w->icon().pixelColor(0, 0), QColor(Qt::blue));
  // The first address was really asked for, and not a second time by the later snapshots.
  EXPECT_EQ(server.requests("GET", "/icon/1").size(), 1U);
}

TEST_F(WorkspaceJobs, AdminConsoleWithoutALinkOpensTheServersOwnAddress) {
  Browser browser;
  // The handler is set for the whole process, so the test takes it away again at its end, before
  // the browser object goes.
  QDesktopServices::setUrlHandler("http", &browser, "open");
  struct Case {
    Scripted reply;
    std::string opened;  // empty: nothing opened, the error line says why
  };
  // A refused request falls back to "/admin" on the server, a link on the server itself is opened
  // as given, and a link to another host opens nothing and sets the error.
  const Case cases[] = {
      {Scripted::json(403, R"({"error":"Admins only."})"), server.url() + "/admin"},
      {Scripted::json(200, R"({"url":")" + server.url() + R"(/admin/s/7"})"),
       server.url() + "/admin/s/7"},
      {Scripted::json(200, R"({"url":"https://elsewhere.example/admin"})"), ""},
  };
  auto w = build(with_icon(std::nullopt, false), session());
  for (const auto &c : cases) {
    // One workspace serves all the cases and the wait below ends on either an opened address or an
    // error, so a leftover of the case before would end it at once.
    browser.opened.clear();
    w->dismissError();
    server.route("POST", "/api/v1/admin/session", c.reply);
    // The server's list of requests grows over the cases, hence the count before the click and one
    // more after it.
    const auto asked = server.requests("POST", "/api/v1/admin/session").size();
    w->openAdminConsole();
    ASSERT_TRUE(wait_until([&] { return !browser.opened.empty() || !w->error().isEmpty(); }))
        << c.opened;
    EXPECT_EQ(server.requests("POST", "/api/v1/admin/session").size(), asked + 1);
    if (c.opened.empty()) {
      EXPECT_TRUE(browser.opened.empty());
      EXPECT_FALSE(w->error().isEmpty());
    } else {
      ASSERT_EQ(browser.opened.size(), 1U);
      EXPECT_EQ(browser.opened[0].toString().toStdString(), c.opened);
      EXPECT_TRUE(w->error().isEmpty()) << w->error().toStdString();
    }
  }
  QDesktopServices::unsetUrlHandler("http");
}

// Dismissing the banner writes the trust file on the blocking pool, never on the UI thread: with
// every thread of the pool held, the click returns and nothing is written until they go on.
TEST_F(WorkspaceJobs, DismissingTheTrustBannerWritesOffTheUiThread) {
  // The process id keeps test runs at the same time apart. The folder is removed first, so the
  // write also has to create the missing "trust" folder.
  const auto folder =
      std::filesystem::temp_directory_path() / ("dwen-banner-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  auto s = session();
  const auto file = folder / "trust" / "north-1.json";
  {
    // The lock's scope ends before the session is moved into the workspace.
    std::lock_guard lock(s.keyring->trust_mutex);
    s.keyring->trust.path = file;
    // User 2 is Alan, the partner in DM 11, so opening that conversation shows the banner.
    s.keyring->trust.renewed = {2};
  }
  auto keyring = s.keyring;
  auto w = build(with_icon(std::nullopt), std::move(s));
  w->openConversation(11);
  ASSERT_TRUE(w->trustBanner());

  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  // Each task blocks its thread after counting down, so no thread can take two of them. The latch
  // reaches zero only when blocking_count threads are held.
  std::latch held(io::IoRuntime::blocking_count);
  for (int i = 0; i < io::IoRuntime::blocking_count; ++i) {
    // Each task has its own copy of the shared future, and the one set_value below wakes them all.
    boost::asio::post(io::io_runtime().blocking(), [go, &held] {
      held.count_down();
      go.wait();
    });
  }
  held.wait();
  w->dismissTrustBanner();
  // The flag is still set right after the click, as it is cleared along with the write and not
  // ahead of it.
  EXPECT_TRUE(core::trust::key_flags(*keyring, 2).renewed);
  EXPECT_FALSE(std::filesystem::exists(file));
  release.set_value();

  // Once the banner is gone the file must already be there, so the file is checked without another
  // wait.
  ASSERT_TRUE(wait_until([&] { return !w->trustBanner(); }));
  EXPECT_FALSE(core::trust::key_flags(*keyring, 2).renewed);
  ASSERT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace dwen::workspace

#include "workspace_jobs_server_test.moc"
