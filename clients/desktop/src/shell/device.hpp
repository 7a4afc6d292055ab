// The name under which a server lists this installation among the account's devices.
#pragma once

#include <filesystem>
#include <string>

namespace dwen::device {

// "Dwen desktop on {computer}" in the UI language, {computer} being the trimmed text of
// /etc/hostname, or "linux" when that file cannot be read, is not UTF-8 or holds only white space.
// Reads the file at every call; runs on the I/O runtime, never on the UI thread.
std::string device_name();

// The same with the host name read from another file.
std::string device_name_from(const std::filesystem::path &hostname_file);

}  // namespace dwen::device
