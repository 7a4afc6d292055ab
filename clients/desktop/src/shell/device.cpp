/*
 * Fills a translated template with the trimmed text of a host name file. Each way of failing to
 * get a usable name ends in "linux", so callers get a name and no error.
 */
#include "shell/device.hpp"

#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

#include <fstream>
#include <iterator>

namespace dwen::device {

namespace {

std::string computer_name(const std::filesystem::path &hostname_file) {
  std::ifstream in(hostname_file, std::ios::binary);
  if (!in) {
    return "linux";
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // bad() catches a read that fails after the file opened, which the check above cannot see.
  if (in.bad() || !i18n::is_valid_utf8(text)) {
    return "linux";
  }
  const std::string_view trimmed = i18n::trim_white_space(text);
  return trimmed.empty() ? std::string("linux") : std::string(trimmed);
}

}  // namespace

std::string device_name_from(const std::filesystem::path &hostname_file) {
  const std::string computer = computer_name(hostname_file);
  return i18n::fill_placeholders(i18n::t("Dwen desktop on {computer}"), {{"computer", computer}});
}

std::string device_name() {
  return device_name_from("/etc/hostname");
}

}  // namespace dwen::device
