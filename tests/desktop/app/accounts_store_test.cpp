// The accounts store's writes: in order, off the UI thread, and finished before the store goes,
// so that quitting right after a change keeps it; a write that never ends holds the end only for
// the bound.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/accounts_store.hpp"
#include "dwen/testing/qt_wait.hpp"

namespace dwen::app {
namespace {

using core::vault::Accounts;
using dwen::testing::wait_until;

Accounts themed(std::string theme) {
  Accounts accounts;
  accounts.theme = std::move(theme);
  return accounts;
}

// What the writer was given, in order, and on which threads.
struct Disk {
  std::mutex mutex;
  std::vector<std::string> written;
  bool on_ui_thread = false;
};

TEST(AccountsStore, QueuedWritesAreFinishedWhenTheStoreGoes) {
  Disk disk;
  const auto ui = std::this_thread::get_id();
  {
    AccountsStore store(nullptr, [&disk, ui](const Accounts &accounts) {
      // A slow disk: the writes are still queued when the store goes.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard lock(disk.mutex);
      disk.written.push_back(accounts.theme);
      disk.on_ui_thread = disk.on_ui_thread || std::this_thread::get_id() == ui;
      return std::expected<void, std::string>{};
    });
    for (const char *theme : {"light", "dark", "system", "dark", "light"}) {
      store.save(themed(theme));
    }
    EXPECT_EQ(store.pending(), 5);
  }
  std::lock_guard lock(disk.mutex);
  EXPECT_EQ(disk.written, (std::vector<std::string>{"light", "dark", "system", "dark", "light"}));
  EXPECT_FALSE(disk.on_ui_thread);
}

TEST(AccountsStore, AWriteThatDoesNotEndHoldsTheWaitOnlyForItsBound) {
  std::promise<void> unstuck;
  std::shared_future<void> go = unstuck.get_future().share();
  AccountsStore store(nullptr, [go](const Accounts &) {
    go.wait();
    return std::expected<void, std::string>{};
  });
  std::vector<QString> answers;
  QObject::connect(&store, &AccountsStore::saved,
                   [&answers](const QString &error) { answers.push_back(error); });
  EXPECT_TRUE(store.finish(std::chrono::milliseconds(0))) << "nothing queued: nothing to wait for";
  store.save(themed("dark"));
  store.save(themed("light"));
  EXPECT_FALSE(store.finish(std::chrono::milliseconds(50)));
  unstuck.set_value();
  EXPECT_TRUE(store.finish(std::chrono::seconds(10)));
  ASSERT_TRUE(wait_until([&] { return store.pending() == 0; }));
  EXPECT_EQ(answers, (std::vector<QString>{QString(), QString()}));
}

TEST(AccountsStore, AFailedWriteIsReportedAndTheNextOneStillRuns) {
  int calls = 0;
  AccountsStore store(nullptr,
                      [&calls](const Accounts &accounts) -> std::expected<void, std::string> {
                        ++calls;
                        if (accounts.theme == "dark") {
                          return std::unexpected(std::string("disk full\n"));
                        }
                        return {};
                      });
  std::vector<QString> answers;
  QObject::connect(&store, &AccountsStore::saved,
                   [&answers](const QString &error) { answers.push_back(error); });
  store.save(themed("dark"));
  store.save(themed("light"));
  ASSERT_TRUE(store.finish(std::chrono::seconds(10)));
  ASSERT_TRUE(wait_until([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (std::vector<QString>{QStringLiteral("disk full"), QString()}));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace dwen::app
