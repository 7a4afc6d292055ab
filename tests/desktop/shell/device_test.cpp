/*
 * Checks the device name made from a host name file and the escaping of notification text. The
 * name cases write small files into a temporary directory and read them back through
 * device_name_from, then call device_name on the real computer; the escaping cases compare plain
 * strings.
 */
#include "shell/device.hpp"
#include "shell/notifications.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace dwen {
namespace {

struct HostCase {
  std::optional<std::string> contents;  // none: no file
  const char *device;
};

// Outer white space goes, em spaces included, and inner spaces stay. A missing or blank file, or
// bytes that are not UTF-8, gives "linux".
TEST(DeviceName, FromTheHostNameFile) {
  const HostCase cases[] = {
      {"north\n", "Dwen desktop on north"},
      {"  wind-7 \r\n", "Dwen desktop on wind-7"},
      {"\xe2\x80\x83"
       "host\xe2\x80\x83",
       "Dwen desktop on host"},  // em spaces
      {"two words\n", "Dwen desktop on two words"},
      {"", "Dwen desktop on linux"},
      {" \t\n ", "Dwen desktop on linux"},
      {"bad\xff\n", "Dwen desktop on linux"},
      {std::nullopt, "Dwen desktop on linux"},
  };
  // The process id keeps test runs at the same time out of each other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("dwen-device-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int n = 0;
  for (const auto &c : cases) {
    // A new number for each case, so that the one without a file finds none left by an earlier
    // case.
    const auto file = dir / ("hostname-" + std::to_string(n++));
    if (c.contents) {
      std::ofstream(file, std::ios::binary) << *c.contents;
    }
    EXPECT_EQ(device::device_name_from(file), c.device) << c.contents.value_or("<no file>");
  }
  std::filesystem::remove_all(dir);
}

TEST(DeviceName, ReadsThisComputersHostNameFile) {
  const std::string name = device::device_name();
  // The host's name differs between computers, so the case checks the prefix and that something
  // follows it.
  EXPECT_TRUE(name.starts_with("Dwen desktop on ")) << name;
  EXPECT_GT(name.size(), std::string("Dwen desktop on ").size());
}

TEST(EscapeMarkup, OnlyTheThreeMarkupCharacters) {
  EXPECT_EQ(notifications::escape_markup("a <b>bold</b> & more"),
            "a &lt;b&gt;bold&lt;/b&gt; &amp; more");
  // Text that already looks escaped is escaped again, so it is shown as it was written.
  EXPECT_EQ(notifications::escape_markup("&amp;"), "&amp;amp;");
  EXPECT_EQ(notifications::escape_markup("plain 'quotes' \"too\""), "plain 'quotes' \"too\"");
  EXPECT_EQ(notifications::escape_markup(""), "");
}

}  // namespace
}  // namespace dwen
