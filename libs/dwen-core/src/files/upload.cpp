// Sealing a picked file for upload, piece by piece into a temporary container file.

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/rand.h>

#include "dwen/core/files/uploads.hpp"
#include "dwen/proto/codec.hpp"
#include "files/blocking.hpp"

namespace dwen::core::uploads {
namespace asio = boost::asio;
namespace codec = proto::codec;
namespace fs = std::filesystem;

namespace {

// Turns an errno value into text such as "No such file or directory (os error 2)" for ENOENT.
// Callers pass errno straight after the failing call, before another call can overwrite it.
std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Owns one descriptor and closes it on destruction; copying is deleted because two owners would
// close it twice. Opening does not throw, so ok() must be checked before read().
class ReadFile {
 public:
  explicit ReadFile(const fs::path &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadFile() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  ReadFile(const ReadFile &) = delete;
  ReadFile &operator=(const ReadFile &) = delete;
  bool ok() const { return fd_ >= 0; }
  // Up to buffer.size() bytes; 0 at the end; -1 on failure (errno set).
  ssize_t read(std::span<std::uint8_t> buffer) {
    // Only a read interrupted by a signal is retried. A short read is returned as it is, so
    // callers loop until they get 0.
    while (true) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0 || errno != EINTR)
        return n;
    }
  }

 private:
  int fd_;
};

using detail::on_blocking;
using detail::plain_error;

// SVG counts as an image, but no thumbnail decoder reads it, so it is sealed piece by piece like
// other files.
bool wants_thumbnail(std::string_view mime) {
  return media_kind(mime) == "image" && mime != "image/svg+xml";
}

}  // namespace

codec::Result<Made> read_made(std::string_view text) {
  return proto::json::read<Made>(text);
}

std::expected<PreparedUpload, std::string> prepare_upload(const fs::path &path, std::string name,
                                                          const fs::path &folder) {
  PreparedUpload out;
  // Judged from the name alone, not the contents, and done before `name` is moved away below.
  out.mime = std::string(mime_for_name(name));
  out.kind = std::string(media_kind(out.mime));
  out.name = std::move(name);

  codec::SymmetricKey key;
  // Each upload gets its own random key. RAND_bytes reports failure without setting errno, hence
  // the fixed EIO.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return std::unexpected(os_error(EIO));
  }
  out.key = codec::b64_encode(key);

  // Opened before the container is created, so an unreadable path leaves no temporary file.
  ReadFile file(path);
  if (!file.ok()) {
    return std::unexpected(os_error(errno));
  }
  auto container = PendingFile::create(folder);
  if (!container) {
    return std::unexpected(container.error());
  }
  ContainerWriter writer(key);
  Bytes sealed;
  sealed.reserve(2 * sealed_chunk_size);
  // Counts, writes and empties what the writer has produced so far. Starting each write with
  // `sealed` empty also lets the writer hand over a held chunk by swapping buffers instead of
  // copying.
  auto flush = [&]() -> std::expected<void, std::string> {
    out.container_size += sealed.size();
    auto written = container->write(sealed);
    sealed.clear();
    return written;
  };

  if (wants_thumbnail(out.mime)) {
    // A picture is decoded whole anyway; it is read once and sealed from that buffer.
    Bytes whole;
    std::array<std::uint8_t, chunk_size> piece{};
    while (true) {
      const ssize_t n = file.read(piece);
      if (n < 0)
        return std::unexpected(os_error(errno));
      if (n == 0)
        break;
      whole.insert(whole.end(), piece.begin(), piece.begin() + n);
    }
    out.size = whole.size();
    out.image = make_thumbnail(whole);
    // A picture of two and a half chunks goes in as pieces of 1, 1 and ½ chunk. An empty one skips
    // the loop.
    for (std::size_t at = 0; at < whole.size(); at += chunk_size) {
      writer.write(ByteView(whole).subspan(at, std::min(chunk_size, whole.size() - at)), sealed);
      if (auto ok = flush(); !ok)
        return std::unexpected(ok.error());
    }
  } else {
    std::vector<std::uint8_t> piece(chunk_size);
    while (true) {
      const ssize_t n = file.read(piece);
      if (n < 0)
        return std::unexpected(os_error(errno));
      if (n == 0)
        break;
      // Counted from the bytes read, so it matches what is sealed even if the file changes
      // meanwhile. Short reads do no harm: the writer gathers them into whole chunks.
      out.size += static_cast<std::uint64_t>(n);
      writer.write(ByteView(piece).first(static_cast<std::size_t>(n)), sealed);
      if (auto ok = flush(); !ok)
        return std::unexpected(ok.error());
    }
  }
  // Marks the last chunk as last; without it a reader rejects the container as cut short. An empty
  // file still gets a header and one empty sealed chunk.
  writer.finish(sealed);
  if (auto ok = flush(); !ok)
    return std::unexpected(ok.error());
  out.container.emplace(std::move(*container));
  return out;
}

asio::awaitable<api::Result<conversation::FileEntry>> upload_file(api::ApiCtx ctx, fs::path path,
                                                                  std::string name, fs::path folder,
                                                                  asio::any_io_executor blocking) {
  auto seal = [path = std::move(path), name = std::move(name),
               folder = std::move(folder)]() -> api::Result<std::shared_ptr<PreparedUpload>> {
    auto prepared = prepare_upload(path, name, folder);
    if (!prepared) {
      return std::unexpected(plain_error(std::move(prepared.error())));
    }
    return std::make_shared<PreparedUpload>(std::move(*prepared));
  };
  // Reading, thumbnailing and sealing all block, so they run on the blocking executor while this
  // coroutine is suspended.
  auto sealed = co_await on_blocking<std::shared_ptr<PreparedUpload>>(blocking, std::move(seal));
  if (!sealed) {
    co_return std::unexpected(std::move(sealed.error()));
  }
  std::shared_ptr<PreparedUpload> prepared = std::move(*sealed);

  // Only the container and the kind are sent. The key, name and MIME type are not among the parts;
  // they go into the returned entry.
  std::vector<api::FormPart> parts;
  parts.push_back({"file", "sealed", std::nullopt, prepared->container->path()});
  parts.push_back({"kind", std::nullopt, std::nullopt, prepared->kind});
  auto posting = api::post_form(std::move(ctx), "/api/v1/files", std::move(parts));
  auto reply = co_await std::move(posting);
  // Stands as the result when the body arrives but does not parse as Made. Failures here are
  // stored rather than returned at once, so that the container is removed on every outcome.
  api::Result<Made> made = std::unexpected(api::decode_error());
  if (!reply) {
    made = std::unexpected(std::move(reply.error()));
  } else {
    auto body = co_await api::read_json_body(*reply);
    if (!body) {
      made = std::unexpected(std::move(body.error()));
    } else if (auto read = read_made(*body)) {
      made = *read;
    }
  }

  // Removing the container is a disk operation: it runs on the blocking executor too. Should
  // that worker not run, the last owner removes it wherever it lets go.
  auto drop = [prepared]() -> api::Result<std::monostate> {
    prepared->container.reset();
    return std::monostate{};
  };
  // The outcome is ignored, since a failed removal does not undo an upload. Waiting for it keeps
  // the worker from sharing `prepared` with the moves below.
  co_await on_blocking<std::monostate>(blocking, std::move(drop));
  if (!made) {
    co_return std::unexpected(std::move(made.error()));
  }

  conversation::FileEntry entry;
  entry.id = made->file.id;
  entry.key = std::move(prepared->key);
  entry.name = std::move(prepared->name);
  entry.mime = std::move(prepared->mime);
  // The size of the plain file, not of the larger sealed container.
  entry.size = static_cast<std::int64_t>(prepared->size);
  // The dimensions are set as a pair or not at all.
  if (prepared->image.width && prepared->image.height) {
    entry.width = *prepared->image.width;
    entry.height = *prepared->image.height;
  }
  entry.thumb = std::move(prepared->image.thumb);
  co_return entry;
}

}  // namespace dwen::core::uploads
