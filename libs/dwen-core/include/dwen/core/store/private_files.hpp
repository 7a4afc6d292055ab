// The configuration folder and the private files in it, each written whole and read back within
// bounds: the accounts file (keys/vault.hpp) and the trust files (keys/trust.hpp) are both kept
// through these.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace dwen::core::store {

// "dwen" in $XDG_CONFIG_HOME when that is an absolute path, otherwise in "$HOME/.config" (the
// password database's home when HOME is unset or empty); none when no home folder is known.
std::optional<std::filesystem::path> config_dir();

// For tests: replaces what config_dir() finds. An engaged outer optional holding none means
// "there is no configuration folder"; a disengaged one restores the lookup.
void set_config_dir_for_tests(std::optional<std::optional<std::filesystem::path>> dir);

// For tests: called at the start of every write_private with its path, on the writing thread
// (a test holds a write there); empty to remove.
void set_write_hook_for_tests(std::function<void(const std::filesystem::path &)> hook);

// Creates the folder and missing parents; the last component is made (or set to) mode 0700. A
// folder that is a symbolic link to a folder is followed: the folder it names is made private.
std::error_code make_private_dir(const std::filesystem::path &dir);

// Replaces the file whole and atomically: a temporary file created 0600 in the same folder gets
// all the bytes, is synced and closed (close checked), renamed over the path, and the folder is
// synced. On failure the previous contents stay and the temporary file is removed. A path that is
// a symbolic link (or a chain of them) is written at its final target: the temporary file is made
// beside the target and renamed over it, and the link stays as it was.
std::error_code write_private(const std::filesystem::path &path, std::string_view bytes);

// Moves a file that exists but does not read aside, to "{name}.broken-{unix seconds}" (with a
// counter when that name is taken), so that no later save writes over it. Gives the new path. A
// linked file is moved aside at its target.
std::optional<std::filesystem::path> move_aside(const std::filesystem::path &path);

// The most a private file may hold: far more than any accounts or trust file, and little enough
// to read whole at once.
inline constexpr std::size_t private_file_limit = std::size_t{8} << 20;

// Why a file could not be read: it is not there, or the text of what went wrong.
struct ReadFailure {
  bool missing = false;
  std::string text;
};

// Reads a whole private file, only when it is a regular file of at most `limit` bytes. It is
// opened without blocking, so a FIFO or a device in its place (or behind a link) fails at once
// instead of waiting or streaming without end.
std::expected<std::string, ReadFailure> read_private(const std::filesystem::path &path,
                                                     std::size_t limit = private_file_limit);

// Reads a whole file as read_private does; none when it is missing or cannot be read (`missing`
// tells which).
std::optional<std::string> read_file(const std::filesystem::path &path, bool *missing = nullptr);

// Removes the temporary files that writes of ours left behind when the program was killed
// during a save: ".{name}.tmp-{16 hex digits}" in the folder, regular files of this user whose
// last change is older than `older_than` (a write in progress in another instance of the program
// is younger). Gives how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path &folder,
                                     std::chrono::seconds older_than = std::chrono::minutes(1));

}  // namespace dwen::core::store
