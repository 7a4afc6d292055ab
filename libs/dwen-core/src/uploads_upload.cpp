// Sealing a picked file for upload, piece by piece into a temporary container file.

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include "dwen/core/uploads.hpp"
#include "dwen/proto/codec.hpp"

namespace dwen::core::uploads {
namespace codec = proto::codec;
namespace fs = std::filesystem;

namespace {

// For ENOENT this gives "No such file or directory (os error 2)".
std::string os_error(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Owns the descriptor and closes it once; a copy would close the same number twice, so copying is
// deleted.
class ReadFile {
  public:
    explicit ReadFile(const fs::path &path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadFile(const ReadFile &) = delete;
    ReadFile &operator=(const ReadFile &) = delete;
    bool ok() const { return fd_ >= 0; }
    // Up to buffer.size() bytes; 0 at the end; -1 on failure (errno set).
    ssize_t read(std::span<std::uint8_t> buffer) {
        // A signal can interrupt the call before any byte is read; that is not a failure, so the
        // read is repeated.
        while (true) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n >= 0 || errno != EINTR) return n;
        }
    }

  private:
    int fd_;
};

bool wants_thumbnail(std::string_view mime) {
    return media_kind(mime) == "image" && mime != "image/svg+xml";
}

} // namespace

codec::Result<Made> read_made(std::string_view text) { return proto::json::read<Made>(text); }

// Seals the file under a fresh random key and returns that key in base64 along with the container.
// Each piece is sealed into one reused buffer and written out before the next. Any failure returns
// its message at once.
std::expected<PreparedUpload, std::string> prepare_upload(const fs::path &path, std::string name,
                                                          const fs::path &folder) {
    PreparedUpload out;
    out.mime = std::string(mime_for_name(name));
    out.kind = std::string(media_kind(out.mime));
    // Moved last, since the type above is derived from the name.
    out.name = std::move(name);

    codec::SymmetricKey key;
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        // RAND_bytes doesn't report through errno, so a fixed EIO stands in.
        return std::unexpected(os_error(EIO));
    }
    out.key = codec::b64_encode(key);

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
    auto flush = [&]() -> std::expected<void, std::string> {
        // Counts sealed bytes, whereas out.size counts the bytes of the picked file.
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
            if (n < 0) return std::unexpected(os_error(errno));
            if (n == 0) break;
            whole.insert(whole.end(), piece.begin(), piece.begin() + n);
        }
        out.size = whole.size();
        out.image = make_thumbnail(whole);
        // The last piece may be shorter: 2 * chunk_size + 5 bytes give two full pieces and one of
        // 5. An empty file skips the loop and goes straight to finish.
        for (std::size_t at = 0; at < whole.size(); at += chunk_size) {
            writer.write(ByteView(whole).subspan(at, std::min(chunk_size, whole.size() - at)), sealed);
            if (auto ok = flush(); !ok) return std::unexpected(ok.error());
        }
    } else {
        std::vector<std::uint8_t> piece(chunk_size);
        while (true) {
            // A read may return less than a full piece, so the first n bytes alone are sealed; the
            // rest of the buffer can hold data from an earlier round.
            const ssize_t n = file.read(piece);
            if (n < 0) return std::unexpected(os_error(errno));
            if (n == 0) break;
            out.size += static_cast<std::uint64_t>(n);
            writer.write(ByteView(piece).first(static_cast<std::size_t>(n)), sealed);
            if (auto ok = flush(); !ok) return std::unexpected(ok.error());
        }
    }
    // finish appends to the buffer too, so one more flush is needed to get its bytes into the file
    // and the count.
    writer.finish(sealed);
    if (auto ok = flush(); !ok) return std::unexpected(ok.error());
    // Handed over after the last write; flush refers to the local container and must not be called
    // past this point.
    out.container.emplace(std::move(*container));
    return out;
}

} // namespace dwen::core::uploads
