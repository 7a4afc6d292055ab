// Runs inside its own session bus (dbus-run-session): a saved file is shown through the file
// manager's ShowItems, with the file's own URI and no startup id, and a save that finishes through
// the fake server reaches the same call with the name the save took.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSignalSpy>
#include <QStringList>
#include <QUrl>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dwen/core/api/api.hpp"
#include "dwen/core/files/uploads.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/qt_wait.hpp"
#include "messages/message_files.hpp"

namespace files = dwen::message_files;
namespace fs = std::filesystem;

namespace {

struct ShowItemsCall {
  QStringList uris;
  QString startup_id;
};

// A file manager that records every ShowItems call.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  std::vector<ShowItemsCall> calls;

 public slots:
  void ShowItems(const QStringList &uris, const QString &startup_id) {
    calls.push_back({uris, startup_id});
  }
  void ShowFolders(const QStringList &, const QString &) { ADD_FAILURE() << "ShowFolders"; }
  void ShowItemProperties(const QStringList &, const QString &) {
    ADD_FAILURE() << "ShowItemProperties";
  }
};

// The service lives on a connection of its own, as the file manager's would.
class FileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside dbus-run-session";
    ASSERT_TRUE(bus_.isConnected());
    ASSERT_TRUE(bus_.registerObject("/org/freedesktop/FileManager1", &service,
                                    QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus_.registerService("org.freedesktop.FileManager1"));
  }
  void TearDown() override {
    bus_.unregisterService("org.freedesktop.FileManager1");
    bus_.unregisterObject("/org/freedesktop/FileManager1");
  }

  FakeFileManager service;

 private:
  QDBusConnection bus_ =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-file-manager");
};

TEST_F(FileManager, ShowItemsGetsTheFileUriAndAnEmptyStartupId) {
  // Names a URI could misread: a space, a fragment and a query mark, a percent sign, non-ASCII.
  const std::vector<std::string> paths = {"/tmp/downloads/report (1).pdf",
                                          "/tmp/downloads/a#b?c.txt", "/tmp/downloads/100%.txt",
                                          "/tmp/downloads/Käse 🧀.png"};
  const auto platform = files::desktop_platform();
  for (const auto &path : paths) {
    platform->reveal(path);
  }
  ASSERT_TRUE(dwen::testing::wait_until([&] { return service.calls.size() == paths.size(); }));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto &call = service.calls[i];
    ASSERT_EQ(call.uris.size(), 1) << paths[i];
    const QUrl uri(call.uris.front(), QUrl::StrictMode);
    EXPECT_TRUE(uri.isValid()) << call.uris.front().toStdString();
    EXPECT_EQ(uri.scheme(), "file");
    EXPECT_FALSE(uri.hasFragment()) << call.uris.front().toStdString();
    EXPECT_FALSE(uri.hasQuery()) << call.uris.front().toStdString();
    EXPECT_EQ(uri.toLocalFile().toStdString(), paths[i]);
    EXPECT_EQ(call.startup_id, "");
  }
  EXPECT_EQ(service.calls[0].uris.front(), "file:///tmp/downloads/report%20(1).pdf");
}

TEST_F(FileManager, ASavedCardIsShownUnderTheNameItTook) {
  std::string pattern = (fs::temp_directory_path() / "dwen-reveal-test-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  std::array<std::uint8_t, 32> key{};
  key.fill(3);
  dwen::testing::FakeServer server;
  const auto sealed =
      dwen::core::uploads::seal_file(dwen::proto::codec::as_bytes(std::string("notes")), key);
  dwen::testing::Scripted reply;
  reply.status = 200;
  reply.body.assign(sealed.begin(), sealed.end());
  server.route("GET", "/files/9", reply);

  files::Downloads downloads;  // with the desktop's own platform
  downloads.set_context(dwen::core::api::connect(server.url(), std::string("tok")));
  downloads.set_save_folder(folder);
  QSignalSpy finished(&downloads, &files::Downloads::finished);
  dwen::core::conversation::FileEntry file;
  file.id = 9;
  file.key = dwen::proto::codec::b64_encode(key);
  file.name = "notes.txt";
  downloads.save_file(file);
  ASSERT_TRUE(dwen::testing::wait_until([&] { return finished.count() == 1; }));
  downloads.save_file(file);
  ASSERT_TRUE(dwen::testing::wait_until([&] { return service.calls.size() == 2; }));

  const auto shown = [&](std::size_t i) {
    return QUrl(service.calls[i].uris.value(0)).toLocalFile().toStdString();
  };
  EXPECT_EQ(shown(0), (folder / "notes.txt").string());
  EXPECT_EQ(shown(1), (folder / "notes (1).txt").string());
  fs::remove_all(folder);
}

}  // namespace

#include "messages_reveal_dbus_test.moc"
