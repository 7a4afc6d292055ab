// Attachments on disk: safe names, the private picture folder, files written whole through a
// temporary file, and the download job that streams a container into one.

#include "dwen/i18n/text.hpp"
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/rand.h>

#include "dwen/core/files/uploads.hpp"
#include "dwen/core/text/names.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/proto/codec.hpp"
#include "files/blocking.hpp"

namespace dwen::core::uploads {
namespace asio = boost::asio;
namespace codec = proto::codec;
namespace fs = std::filesystem;

namespace {

using i18n::decimal;

// Counted in bytes, not characters. numbered_name can add up to eight more, as in " (99999)",
// which still fits the 255 bytes that common Linux file systems allow.
constexpr std::size_t max_name_bytes = 200;
// The dot is included in this count.
constexpr std::size_t max_kept_extension = 16;

std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// The offset of the dot that starts the extension, or npos: the last dot, unless it is the
// first character.
std::size_t extension_dot(std::string_view name) {
  // "a.tar.gz" gives the dot before "gz"; ".bashrc" has no extension.
  const std::size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

// Cuts at most `size` bytes off the front of a UTF-8 text without splitting a character.
std::string_view utf8_prefix(std::string_view text, std::size_t size) {
  if (text.size() <= size) {
    return text;
  }
  // text[size] is the first byte to be dropped. While it is a continuation byte the cut lies
  // inside a character and moves back: "aé" is three bytes, and cutting at 2 would split the é, so
  // only "a" is kept.
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) {
    --size;
  }
  return text.substr(0, size);
}

using detail::on_blocking;
using detail::plain_error;

// A rename is lasting only once the folder that holds the name is on disk too, so commit calls
// this after placing the file.
std::expected<void, std::string> sync_folder(const fs::path &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(os_error(errno));
  }
  const int rc = ::fsync(fd);
  // Saved before the close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the file itself is already on disk.
  if (rc != 0 && error != EINVAL && error != EROFS) {
    return std::unexpected(os_error(error));
  }
  return {};
}

// An existing folder is accepted, but only after the checks below, since mkdir says nothing about
// what is already there.
std::expected<void, std::string> ensure_private_folder(const fs::path &path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(os_error(errno));
  }
  struct stat info{};
  // lstat looks at the entry itself, so a symbolic link shows up as a link and is refused, even
  // one that leads to a folder. A folder owned by another user gets the same ENOTDIR error.
  if (::lstat(path.c_str(), &info) != 0) {
    return std::unexpected(os_error(errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::unexpected(os_error(ENOTDIR));
  }
  // A folder left at 0755 has group and other bits set (0755 & 077 is 055) and is narrowed to
  // 0700.
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

// The length of the UTF-8 form of a bidirectional mark, embedding, override or isolate, or of
// the zero-width no-break space, at the start of `text`; 0 when none is there.
std::size_t invisible_control_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  char32_t c = 0;
  std::size_t length = 0;
  // Decodes just the two- and three-byte forms. E2 80 AE gives 0x2000 | 0 | 0x2E, which is U+202E.
  // One-byte, four-byte and malformed input leaves the length at 0, and safe_file_name then copies
  // the byte unchanged.
  if (text.size() >= 2 && (byte(0) & 0xE0) == 0xC0 && (byte(1) & 0xC0) == 0x80) {
    c = (char32_t{byte(0)} & 0x1F) << 6 | (char32_t{byte(1)} & 0x3F);
    length = 2;
  } else if (text.size() >= 3 && (byte(0) & 0xF0) == 0xE0 && (byte(1) & 0xC0) == 0x80 &&
             (byte(2) & 0xC0) == 0x80) {
    c = (char32_t{byte(0)} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 |
        (char32_t{byte(2)} & 0x3F);
    length = 3;
  }
  return length != 0 && names::is_invisible_control(c) ? length : 0;
}

}  // namespace

// Makes one path component out of any text: each unwanted character becomes a single '_', so
// "a/b.txt" turns into "a_b.txt". The result is never empty and has at most max_name_bytes bytes.
std::string safe_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c < 0x20 || c == 0x7F) {
      out.push_back('_');
    } else if (c == 0xC2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      // The C1 controls U+0080..U+009F.
      out.push_back('_');
      ++i;
    } else if (const std::size_t length = invisible_control_length(name.substr(i))) {
      // A bidirectional control would let the name read in another order than it is written:
      // "holiday\u202Egnp.sh" shows as "holidayhs.png".
      out.push_back('_');
      // The loop's own ++i accounts for the last byte of the character.
      i += length - 1;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  // "." and ".." name folders, not files.
  if (out.empty() || out == "." || out == "..") {
    return "file";
  }
  if (out.size() > max_name_bytes) {
    const std::size_t dot = extension_dot(out);
    std::string extension;
    // A short extension is set aside so that the cut falls on the stem: 300 bytes ending in
    // ".jpeg" keep 195 bytes of stem plus the 5 of the extension. A longer one is treated as
    // ordinary text and cut with the rest. The subtraction below needs max_kept_extension to stay
    // under max_name_bytes.
    if (dot != std::string::npos && out.size() - dot <= max_kept_extension) {
      extension = out.substr(dot);
      out.resize(dot);
    }
    std::string cut(utf8_prefix(out, max_name_bytes - extension.size()));
    out = cut + extension;
  }
  return out;
}

// Zero means the name as given; after that "photo.png" becomes "photo (1).png". A name without an
// extension gets the number at its end, because a substr up to npos is the whole name.
std::string numbered_name(std::string_view name, std::uint64_t n) {
  if (n == 0) {
    return std::string(name);
  }
  const std::size_t dot = extension_dot(name);
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

std::expected<fs::path, std::string> private_picture_folder() {
  fs::path base;
  // Relative values are ignored, as if the variable were not set. The runtime folder is expected
  // to exist: if it does not, making the subfolder fails and that error is returned, with no move
  // to the cache folder. Only the cache path is created when absent.
  if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    base = runtime;
  } else {
    if (const char *cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
      base = cache;
    } else if (const char *home = std::getenv("HOME"); home && home[0] == '/') {
      base = fs::path(home) / ".cache";
    } else {
      return std::unexpected(os_error(ENOENT));
    }
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) {
      return std::unexpected(os_error(ec.value()));
    }
  }
  const fs::path folder = base / "dwen-files";
  if (auto ok = ensure_private_folder(folder); !ok) {
    return std::unexpected(ok.error());
  }
  return folder;
}

// ---------------------------------------------------------------------------------------------
// PendingFile

PendingFile::PendingFile(fs::path folder, std::string temp_name, int fd)
    : folder_(std::move(folder)), temp_name_(std::move(temp_name)), fd_(fd) {}

// The file has one owner at a time. The source gives up both descriptor and name, or its
// destructor would close and delete the file the new object is using. The name is cleared
// explicitly because a moved-from string may still hold text.
PendingFile::PendingFile(PendingFile &&other) noexcept
    : folder_(std::move(other.folder_)), temp_name_(std::move(other.temp_name_)), fd_(other.fd_),
      head_(other.head_), head_size_(other.head_size_) {
  other.fd_ = -1;
  other.temp_name_.clear();
}

// A name still set means commit did not place the file, so the temporary is deleted; this is how
// each failed or abandoned download cleans up.
PendingFile::~PendingFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (!temp_name_.empty()) {
    ::unlink((folder_ / temp_name_).c_str());
  }
}

// The temporary file lies in the target folder itself, since a rename cannot cross from one file
// system to another.
std::expected<PendingFile, std::string> PendingFile::create(const fs::path &folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<std::uint8_t, 9> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
      return std::unexpected(os_error(EIO));
    }
    std::string name = ".dwen-" + codec::b64_encode(random) + ".part";
    const fs::path path = folder / name;
    // O_EXCL makes the open fail when the name exists, so a file that is already there is never
    // written to; the loop then draws another name, up to 16 times. Any other error ends the
    // attempts at once.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      return PendingFile(folder, std::move(name), fd);
    }
    if (errno != EEXIST) {
      return std::unexpected(os_error(errno));
    }
  }
  return std::unexpected(os_error(EEXIST));
}

// Besides writing, keeps the first bytes of the file in head_ so that its type can be judged
// without reading it back. If head_ had room for 6 more bytes, a write of 100 would add 6 to it
// and send all 100 to disk.
std::expected<void, std::string> PendingFile::write(ByteView bytes) {
  const std::size_t take = std::min(bytes.size(), head_.size() - head_size_);
  std::copy_n(bytes.begin(), take, head_.begin() + static_cast<std::ptrdiff_t>(head_size_));
  head_size_ += take;
  while (!bytes.empty()) {
    // A write may take only part of the bytes; the loop goes on with the rest. An interrupted call
    // has written nothing and is repeated.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_error(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// The order is the point: contents to disk, close, rename, then the folder. Renaming first could
// leave the final name on an incomplete file after a crash. `name` has to be a single component,
// because joining an absolute path would discard folder_.
std::expected<fs::path, std::string> PendingFile::commit(std::string_view name,
                                                         Placement placement) {
  if (::fsync(fd_) != 0) {
    return std::unexpected(os_error(errno));
  }
  if (::close(fd_) != 0) {
    // Linux releases the descriptor even when close reports an error, so the destructor must not
    // close it again. The temporary name stays set, and the file is still removed.
    fd_ = -1;
    return std::unexpected(os_error(errno));
  }
  fd_ = -1;
  const fs::path temp = folder_ / temp_name_;
  fs::path final_path;
  if (placement == Placement::Replace) {
    final_path = folder_ / std::string(name);
    // The rename swaps the file in as one step: whoever opens the name gets the old contents or
    // the new, never a mixture.
    if (::rename(temp.c_str(), final_path.c_str()) != 0) {
      return std::unexpected(os_error(errno));
    }
  } else {
    // The free name is taken in the same step that makes the file visible, so two
    // downloads of one name never write the same file, and nothing already there is
    // replaced.
    bool placed = false;
    // Starts with the plain name, then tries " (1)", " (2)" and so on. Only EEXIST leads to the
    // next number; other errors end the search.
    for (std::uint64_t n = 0; n < 100'000 && !placed; ++n) {
      final_path = folder_ / numbered_name(name, n);
      if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) ==
          0) {
        placed = true;
      } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system without no-replace renames: a hard link fails just the same on
        // an existing name.
        if (::link(temp.c_str(), final_path.c_str()) == 0) {
          ::unlink(temp.c_str());
          placed = true;
        } else if (errno != EEXIST) {
          return std::unexpected(os_error(errno));
        }
      } else if (errno != EEXIST) {
        return std::unexpected(os_error(errno));
      }
    }
    if (!placed) {
      return std::unexpected(os_error(EEXIST));
    }
  }
  // The temporary name no longer exists, so the destructor has nothing to delete. If the folder
  // sync below fails, the caller gets an error although the file already stands under its final
  // name.
  temp_name_.clear();
  if (auto synced = sync_folder(folder_); !synced) {
    return std::unexpected(synced.error());
  }
  return final_path;
}

// ---------------------------------------------------------------------------------------------
// Download

namespace {

// Chooses the final name from the first bytes of the file, or refuses the file.
using Namer = std::function<api::Result<std::pair<std::string, Placement>>(ByteView head)>;

// What the steps of one download share. They run on the blocking executor through a shared_ptr,
// and each is awaited before the next starts, so no lock is needed. `file` is empty until the
// create step, and `out` holds opened bytes that are not yet written.
struct Sink {
  explicit Sink(FileKeyView key) : reader(key) {}
  ContainerReader reader;
  std::optional<PendingFile> file;
  Bytes out;
};

api::Result<std::monostate> write_opened(Sink &sink) {
  // A piece may open no bytes at all. `out` is emptied after a successful write, or the next piece
  // would write the same bytes again.
  if (!sink.out.empty()) {
    if (auto written = sink.file->write(sink.out); !written) {
      return std::unexpected(plain_error(written.error()));
    }
    sink.out.clear();
  }
  return std::monostate{};
}

asio::awaitable<api::Result<fs::path>> download_into(api::ApiCtx ctx, std::int64_t id,
                                                     std::string key_text, fs::path folder,
                                                     Namer namer, asio::any_io_executor blocking) {
  // The key is checked before anything is fetched: a damaged key would make the whole
  // download useless.
  auto key = codec::b64_decode(key_text);
  // Cleared before the result is looked at, so the key text is wiped on the failure path as well.
  codec::secure_clear(key_text.data(), key_text.size());
  if (!key) {
    co_return std::unexpected(plain_error(key.error().to_string()));
  }
  if (key->size() != 32) {
    codec::secure_clear(key->data(), key->size());
    co_return std::unexpected(plain_error(i18n::t("That file's key could not be read.")));
  }
  auto sink = std::make_shared<Sink>(FileKeyView(key->data(), 32));
  codec::secure_clear(key->data(), key->size());

  std::string path = "/files/" + decimal(id);
  auto reply = co_await api::request(std::move(ctx), api::Method::Get, std::move(path),
                                     std::nullopt, api::ReplyKind::File);
  if (!reply) {
    co_return std::unexpected(std::move(reply.error()));
  }

  // Whatever happens below, a sink that is dropped removes its temporary file; that removal
  // is a disk operation, so it runs on the blocking executor too.
  auto drop_file = [sink]() -> api::Result<std::monostate> {
    sink->file.reset();
    return std::monostate{};
  };

  auto create = [sink, folder]() -> api::Result<std::monostate> {
    auto file = PendingFile::create(folder);
    if (!file) {
      return std::unexpected(plain_error(file.error()));
    }
    sink->file.emplace(std::move(*file));
    return std::monostate{};
  };
  // Comes after the server's reply, so a refused request leaves nothing on disk.
  auto created = co_await on_blocking<std::monostate>(blocking, std::move(create));
  if (!created) {
    co_return std::unexpected(std::move(created.error()));
  }

  // next_chunk has three outcomes: an error, an empty value at the end of the body, or a piece.
  // Both failure exits drop the file first and then return the original error; the result of the
  // drop is ignored.
  while (true) {
    auto piece = co_await reply->next_chunk();
    if (!piece) {
      co_await on_blocking<std::monostate>(blocking, drop_file);
      co_return std::unexpected(api::transport_error_text(std::move(piece.error())));
    }
    if (!*piece) {
      break;
    }
    // The step owns the piece through the shared_ptr for as long as it runs on the other executor.
    auto bytes = std::make_shared<std::string>(std::move(**piece));
    auto open_piece = [sink, bytes]() -> api::Result<std::monostate> {
      const ByteView view(reinterpret_cast<const std::uint8_t *>(bytes->data()), bytes->size());
      if (auto opened = sink->reader.write(view, sink->out); !opened) {
        return std::unexpected(plain_error(opened.error().to_string()));
      }
      return write_opened(*sink);
    };
    auto step = co_await on_blocking<std::monostate>(blocking, std::move(open_piece));
    if (!step) {
      co_await on_blocking<std::monostate>(blocking, drop_file);
      co_return std::unexpected(std::move(step.error()));
    }
  }

  // Nothing gets its final name until the reader has accepted the end of the container and the
  // last bytes are written. The namer comes after that, when head() is as full as it will get,
  // even for a very short file.
  auto finish = [sink, namer = std::move(namer)]() -> api::Result<fs::path> {
    if (auto opened = sink->reader.finish(sink->out); !opened) {
      return std::unexpected(plain_error(opened.error().to_string()));
    }
    if (auto written = write_opened(*sink); !written) {
      return std::unexpected(std::move(written.error()));
    }
    auto target = namer(sink->file->head());
    if (!target) {
      return std::unexpected(std::move(target.error()));
    }
    auto placed = sink->file->commit(target->first, target->second);
    if (!placed) {
      return std::unexpected(plain_error(placed.error()));
    }
    return std::move(*placed);
  };
  auto done = co_await on_blocking<fs::path>(blocking, std::move(finish));
  // Also covers a file the namer refused. After success there is nothing to drop, because commit
  // has closed the descriptor and cleared the temporary name.
  if (!done) {
    co_await on_blocking<std::monostate>(blocking, drop_file);
  }
  co_return done;
}

}  // namespace

// The name is cleaned here and settled in advance, so the namer ignores the file's first bytes.
// This is a plain function that hands back the awaitable of download_into, so everything is moved
// in and no reference to its own parameters outlives it.
asio::awaitable<api::Result<fs::path>> download_file(api::ApiCtx ctx, std::int64_t id,
                                                     std::string key, fs::path folder,
                                                     std::string name, Placement placement,
                                                     asio::any_io_executor blocking) {
  Namer namer = [name = safe_file_name(name),
                 placement](ByteView) -> api::Result<std::pair<std::string, Placement>> {
    return std::pair{name, placement};
  };
  return download_into(std::move(ctx), id, std::move(key), std::move(folder), std::move(namer),
                       std::move(blocking));
}

asio::awaitable<api::Result<fs::path>> download_picture(api::ApiCtx ctx, std::int64_t id,
                                                        std::string key,
                                                        asio::any_io_executor blocking) {
  auto make_folder = []() -> api::Result<fs::path> {
    auto made = private_picture_folder();
    if (!made) {
      return std::unexpected(plain_error(made.error()));
    }
    return std::move(*made);
  };
  // Making the folder touches the disk, so it runs on the blocking executor; a failure here ends
  // the job before anything is requested.
  auto folder = co_await on_blocking<fs::path>(blocking, make_folder);
  if (!folder) {
    co_return std::unexpected(std::move(folder.error()));
  }
  // The name comes from the id and the detected format, not from a name or type given with the
  // file. Fetching id 42 again in the same format replaces the earlier copy. A file that is no
  // picture is refused only after it has been fetched whole, and download_into then removes it.
  Namer namer = [id](ByteView head) -> api::Result<std::pair<std::string, Placement>> {
    const auto format = sniff_image(head);
    if (!format) {
      return std::unexpected(plain_error(i18n::t("That file is not a picture.")));
    }
    return std::pair{decimal(id) + "." + std::string(image_extension(*format)), Placement::Replace};
  };
  fs::path where = std::move(*folder);
  auto job = download_into(std::move(ctx), id, std::move(key), std::move(where), std::move(namer),
                           std::move(blocking));
  co_return co_await std::move(job);
}

}  // namespace dwen::core::uploads
