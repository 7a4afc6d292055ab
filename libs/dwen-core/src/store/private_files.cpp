/*
 * Reads and writes private files and finds the configuration folder. write_private builds the new
 * contents in a temporary file beside the target and renames it into place, so a reader opening
 * the name gets the old contents or the new, not a mix. read_private takes regular files up to a
 * size limit, move_aside gives a file a new, unused name, and remove_stale_temporaries clears what
 * an interrupted write left behind. The test override and the write hook are process-wide, each
 * under its own mutex.
 */
#include "dwen/core/store/private_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include "dwen/proto/codec.hpp"

namespace dwen::core::store {

namespace fs = std::filesystem;
namespace codec = proto::codec;

namespace {

void clear(std::string &text) {
  codec::secure_clear(text.data(), text.size());
}

std::mutex override_mutex;
// Two levels: an unset outer value means no override, while a set outer value with an empty inner
// one makes config_dir report that there is no folder.
std::optional<std::optional<fs::path>> override_dir;

}  // namespace

void set_config_dir_for_tests(std::optional<std::optional<fs::path>> dir) {
  std::lock_guard lock(override_mutex);
  override_dir = std::move(dir);
}

std::optional<fs::path> config_dir() {
  {
    std::lock_guard lock(override_mutex);
    if (override_dir) {
      return *override_dir;
    }
  }
  // A relative value is ignored, and the search goes on with HOME and then the password database.
  // With XDG_CONFIG_HOME set to "/cfg" the result is "/cfg/dwen".
  if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg) / "dwen";
  }
  std::string home;
  if (const char *env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
    home = env;
  } else {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) {
    return std::nullopt;
  }
  return fs::path(home) / ".config" / "dwen";
}

fs::path follow_links(const fs::path &path) {
  // Dotfile managers link the configuration folder or its files from elsewhere; the file to
  // replace is the one at the end of the links. 40 hops, as the kernel allows.
  fs::path at = path;
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    // A path that does not exist ends the walk too, so a first write, or a link whose target is
    // missing, gets the name to create.
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) {
      return at;
    }
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) {
      return at;
    }
    // A relative target counts from the link's own folder: "/a/b" linking to "../c" gives
    // "/a/../c".
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return at;
}

std::error_code make_private_dir(const fs::path &dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) {
      return ec;
    }
  }
  // Parents created above get default permissions; just this last folder is held to 0700. An
  // existing entry is accepted here, and the stat below decides whether it is a folder.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return {errno, std::generic_category()};
  }
  // A folder reached through a symbolic link is the folder at its end.
  struct stat info{};
  if (::stat(dir.c_str(), &info) != 0) {
    return {errno, std::generic_category()};
  }
  if (!S_ISDIR(info.st_mode)) {
    return std::make_error_code(std::errc::not_a_directory);
  }
  if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return {errno, std::generic_category()};
  }
  return {};
}

namespace {
std::mutex write_hook_mutex;
std::function<void(const fs::path &)> write_hook;
}  // namespace

void set_write_hook_for_tests(std::function<void(const fs::path &)> hook) {
  std::lock_guard lock(write_hook_mutex);
  write_hook = std::move(hook);
}

std::error_code write_private(const fs::path &link_or_path, std::string_view bytes) {
  {
    // The hook is copied out and the lock released before the call, so a hook may itself call
    // set_write_hook_for_tests without a deadlock.
    std::function<void(const fs::path &)> hook;
    {
      std::lock_guard lock(write_hook_mutex);
      hook = write_hook;
    }
    if (hook) {
      hook(link_or_path);
    }
  }
  // A linked file is replaced at its target, beside it, so the link stays a link.
  const fs::path path = follow_links(link_or_path);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::array<std::uint8_t, 8> random{};
  RAND_bytes(random.data(), static_cast<int>(random.size()));
  std::string suffix;
  for (const auto byte : random) {
    constexpr const char *digits = "0123456789abcdef";
    suffix.push_back(digits[byte >> 4]);
    suffix.push_back(digits[byte & 15]);
  }
  // In the same folder, since rename cannot move a file across file systems. "keys" becomes
  // ".keys.tmp-" plus 16 hex digits, the shape that is_temporary_name looks for.
  const fs::path temp = folder / ("." + path.filename().string() + ".tmp-" + suffix);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return {errno, std::generic_category()};
  }
  // The error comes in as an argument, read before close and unlink can change errno. opened is
  // false once close was called, as the descriptor number may by then belong to another thread's
  // file.
  auto fail = [&](int error, bool opened) -> std::error_code {
    if (opened) {
      ::close(fd);
    }
    ::unlink(temp.c_str());
    return {error, std::generic_category()};
  };
  // The umask may have taken bits away; the owner needs both read and write.
  if (::fchmod(fd, 0600) != 0) {
    return fail(errno, true);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(errno, true);
    }
    if (n == 0) {
      return fail(EIO, true);
    }
    done += static_cast<std::size_t>(n);
  }
  // The contents must be on disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (::fsync(fd) != 0) {
    return fail(errno, true);
  }
  if (::close(fd) != 0) {
    return fail(errno, false);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return fail(errno, false);
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // The rename is done; a folder that cannot be synced leaves the new contents in place.
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::optional<fs::path> move_aside(const fs::path &link_or_path) {
  const fs::path path = follow_links(link_or_path);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const std::string base = path.filename().string() + ".broken-" + std::to_string(seconds);
  // Tries "x.broken-1700000000" first, then the same with "-1" up to "-99", and gives up when all
  // 100 names are taken.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path target =
        path.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
    // link + unlink never replaces an existing file, unlike rename.
    if (::link(path.c_str(), target.c_str()) == 0) {
      ::unlink(path.c_str());
      return target;
    }
    // A taken name leads to the next attempt. Another error can mean a file system without hard
    // links, so rename is tried instead, after a check that the target is free because rename
    // would replace it.
    if (errno != EEXIST) {
      std::error_code ec;
      if (!fs::exists(target, ec)) {
        fs::rename(path, target, ec);
        if (!ec) {
          return target;
        }
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::expected<std::string, ReadFailure> read_private(const fs::path &path, std::size_t limit) {
  const auto failure = [](int error) {
    return std::unexpected(ReadFailure{error == ENOENT, std::generic_category().message(error)});
  };
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return failure(errno);
  }
  struct stat info{};
  // Looks at the opened file, not the path, so the type and size checked belong to the file that
  // is read even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return failure(error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(ReadFailure{false, "not a regular file"});
  }
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    return std::unexpected(ReadFailure{false, "the file is too large"});
  }
  std::string out;
  // For a file that keeps its size this avoids reallocation, which would leave unwiped copies of
  // the earlier parts in freed memory.
  out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      ::close(fd);
      clear(out);
      codec::secure_clear(buffer, sizeof buffer);
      return failure(error);
    }
    if (n == 0) {
      break;
    }
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      // Grown while it was read.
      ::close(fd);
      clear(out);
      codec::secure_clear(buffer, sizeof buffer);
      return std::unexpected(ReadFailure{false, "the file is too large"});
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  codec::secure_clear(buffer, sizeof buffer);
  return out;
}

// Returns nullopt both for an absent file and for one that could not be read; missing, if given,
// tells them apart and is set to false on success.
std::optional<std::string> read_file(const fs::path &path, bool *missing) {
  auto text = read_private(path);
  if (missing != nullptr) {
    *missing = !text && text.error().missing;
  }
  if (!text) {
    return std::nullopt;
  }
  return std::move(*text);
}

namespace {

// ".{name}.tmp-" followed by the 16 hex digits of write_private.
bool is_temporary_name(std::string_view name) {
  const auto at = name.rfind(".tmp-");
  // At least one character must stand between the leading dot and ".tmp-": in ".a.tmp-" the marker
  // is at 2, the lowest position accepted.
  if (name.size() < 2 || name.front() != '.' || at == std::string_view::npos || at < 2) {
    return false;
  }
  const std::string_view digits = name.substr(at + 5);
  return digits.size() == 16 && std::all_of(digits.begin(), digits.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::size_t remove_stale_temporaries(const fs::path &folder, std::chrono::seconds older_than) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    return 0;
  }
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      break;
    }
    const fs::path path = it->path();
    if (!is_temporary_name(path.filename().string())) {
      continue;
    }
    struct stat info{};
    // lstat does not follow links, so a link with a matching name is skipped, as are files of
    // other users.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
      continue;
    }
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) +
            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    // A file dated in the future has a negative age and is kept. With older_than at 3600 seconds,
    // one changed ten minutes ago stays.
    if (now - changed < older_than) {
      continue;  // perhaps a save of another instance, still being written
    }
    if (::unlink(path.c_str()) == 0) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace dwen::core::store
