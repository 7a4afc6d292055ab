// The desktop's window shell before the portal answers: whether there is a session bus to ask.
#include "shell/window_shell.hpp"

#include "dwen/testing/qt_wait.hpp"
#include "dwen/testing/test_ca.hpp"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace dwen::chrome {
namespace {

TEST(SessionBus, IsAnnouncedByItsAddressOrByTheUserBusSocket) {
  dwen::testing::TempDir with_bus;
  std::ofstream(with_bus.path() / "bus").put('\0');
  dwen::testing::TempDir without_bus;
  const std::string with = with_bus.path().string();
  const std::string without = without_bus.path().string();
  struct Case {
    const char *name;
    const char *address;
    const char *runtime_dir;
    bool announced;
  };
  const Case cases[] = {
      {"an address", "unix:path=/run/user/1000/bus", nullptr, true},
      {"an address, whatever the runtime folder", "unix:path=/x", without.c_str(), true},
      {"the user bus socket", nullptr, with.c_str(), true},
      {"an empty address and the socket", "", with.c_str(), true},
      {"a runtime folder without the socket", nullptr, without.c_str(), false},
      {"an empty address and no runtime folder", "", nullptr, false},
      {"an empty runtime folder name", nullptr, "", false},
      {"nothing", nullptr, nullptr, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(session_bus_announced(c.address, c.runtime_dir), c.announced) << c.name;
  }
}

// With a bus announced the appearance is settled once the bus has answered (here: that it
// cannot be reached), never before.
TEST(DesktopShellStart, WithASessionBusTheAppearanceWaitsForItsAnswer) {
  dwen::testing::TempDir runtime;
  const std::string nowhere = "unix:path=" + (runtime.path() / "no-bus").string();
  dwen::testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nowhere);
  DesktopShell shell;
  EXPECT_FALSE(shell.appearance_settled());
  EXPECT_TRUE(dwen::testing::wait_until([&] { return shell.appearance_settled(); }));
  EXPECT_EQ(shell.appearance(), theme::Appearance::Light);
}

// Without a bus the window need not wait: the default appearance is known at once.
TEST(DesktopShellStart, WithoutASessionBusTheDefaultAppearanceIsSettledAtOnce) {
  dwen::testing::TempDir runtime;
  dwen::testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
  dwen::testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  DesktopShell shell;
  EXPECT_TRUE(shell.appearance_settled());
  EXPECT_EQ(shell.appearance(), theme::Appearance::Light);
  // The bus is still tried (at once: no first frame is waited for here), on the shell's thread;
  // asking for it here returns once that attempt is over, before the environment is put back.
  QDBusConnection::sessionBus();
}

}  // namespace
}  // namespace dwen::chrome
