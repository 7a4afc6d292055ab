#pragma once

// Attached files: the encrypted file container they travel in, their media types, and the size
// and thumbnail of pictures.
//
// The container is "DWEN", "E1", an 8-byte random nonce prefix, then the file cut into chunks of
// 65,536 bytes, each sealed on its own with AES-256-GCM under the file key. Chunk i uses the
// nonce prefix ‖ u32be(i) and the associated data u32be(i) ‖ last, so chunks can be neither
// reordered, moved nor dropped from the end without opening failing. The container carries no
// key, name, type or size.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/conversation/conversation.hpp"
#include "dwen/proto/error.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::core::uploads {

using proto::Bytes;
using proto::ByteView;
using FileKeyView = std::span<const std::uint8_t, 32>;
using NoncePrefix = std::array<std::uint8_t, 8>;

inline constexpr std::size_t chunk_size = 65'536;
inline constexpr std::size_t tag_size = 16;
inline constexpr std::size_t sealed_chunk_size = chunk_size + tag_size;
inline constexpr std::size_t header_size = 14;

// The size of the container of a file of `plain_size` bytes: 14 + L + 16 × max(1, ⌈L / 65,536⌉).
std::uint64_t container_size(std::uint64_t plain_size);

// Seals a file handed over in pieces of any size. It keeps at most one chunk of the file, so a
// file of any length is sealed in bounded memory. The last chunk is only known as last once the
// file ends, so a full chunk is held back until more bytes or finish() arrive: a piece that is
// exactly one whole chunk is held sealed as not the last (its ciphertext does not depend on
// that, only its tag does), and sealed again as the last only when finish() follows it.
class ContainerWriter {
 public:
  // Draws the nonce prefix from the operating system's random source.
  explicit ContainerWriter(FileKeyView key);
  // A given prefix: only for reproducing exact bytes.
  ContainerWriter(FileKeyView key, const NoncePrefix &prefix);
  ~ContainerWriter();
  ContainerWriter(const ContainerWriter &) = delete;
  ContainerWriter &operator=(const ContainerWriter &) = delete;

  // Appends to `out` the container bytes that are ready (the header first).
  void write(ByteView plain, Bytes &out);
  // Appends the rest: the last chunk, empty for an empty file. Nothing may be written after.
  void finish(Bytes &out);

 private:
  void seal_pending(bool last, Bytes &out);
  void seal_chunk(ByteView chunk, bool last, Bytes &out);
  void emit_header(Bytes &out);
  // Gives the held sealed chunk to `out` as not the last.
  void release_held(Bytes &out);

  // The cipher context keeps the key schedule for all chunks; it is cleared when freed.
  void *cipher_ = nullptr;
  NoncePrefix prefix_;
  // Plain bytes of a chunk not yet whole (copied from the pieces).
  Bytes pending_;
  // A whole chunk sealed as not the last, ciphertext and tag, while it may still be the last.
  Bytes held_;
  bool holding_ = false;
  std::uint32_t index_ = 0;
  bool header_written_ = false;
  bool finished_ = false;
};

// Opens a container handed over in pieces of any size, giving out each chunk's bytes once the
// chunk has authenticated. It keeps at most one chunk, deciphered as its bytes come in (so a
// chunk cut across pieces is never copied whole) and given out only once its tag has been
// checked. A whole chunk that authenticates as not the last is given out at once (its tag says
// so); one that does not is held until finish() opens it as the last, or more bytes show it
// damaged. A chunk that authenticates is only known to belong to a whole container once finish()
// succeeds, so a caller that writes the output somewhere must treat it as unconfirmed until then.
class ContainerReader {
 public:
  explicit ContainerReader(FileKeyView key);
  ~ContainerReader();
  ContainerReader(const ContainerReader &) = delete;
  ContainerReader &operator=(const ContainerReader &) = delete;

  // Appends to `out` the bytes of every chunk that is complete and known not to be the last.
  // After a failure the reader stays failed and gives the same error.
  proto::codec::Result<void> write(ByteView sealed, Bytes &out);
  // Opens the last chunk; fails when the container is cut, extended or otherwise damaged.
  proto::codec::Result<void> finish(Bytes &out);

 private:
  proto::codec::Result<void> fail(proto::codec::Error error);
  proto::codec::Result<void> open_chunk(ByteView sealed, bool last, Bytes &out);
  // Opens a whole chunk as not the last onto `out`; false (nothing given out, the reader not
  // failed) when it does not open so.
  bool open_not_last(ByteView sealed, Bytes &out);
  // Takes the next bytes of the chunk in progress, deciphering all but the last tag_size seen.
  void take_part(ByteView part);
  void decipher(ByteView ciphertext);
  // The chunk in progress has all its bytes: given out when its tag says it is not the last
  // (unless `may_be_not_last` is false), held otherwise.
  void close_whole(bool may_be_not_last, Bytes &out);
  // Whether the chunk in progress, all its bytes in, authenticates as the last.
  bool authenticates_as_last();
  // Gives the chunk in progress to `out` and starts the next.
  void give_chunk(Bytes &out);

  void *cipher_ = nullptr;
  NoncePrefix prefix_{};
  Bytes header_;
  // The chunk in progress: its deciphered bytes, not yet authenticated; the last bytes seen,
  // which may be its tag; how many of its bytes came in; whether it is whole and did not
  // authenticate as not the last.
  Bytes plain_;
  std::array<std::uint8_t, tag_size> tail_{};
  std::size_t tail_size_ = 0;
  std::size_t received_ = 0;
  bool held_ = false;
  std::uint32_t index_ = 0;
  std::optional<proto::codec::Error> failed_;
};

// A large whole buffer is sealed or opened by several workers at once, each over its own run of
// whole chunks: at most this many, each given at least this many chunks. A buffer too small
// for two workers stays on the calling thread.
inline constexpr std::size_t max_file_workers = 4;
inline constexpr std::size_t min_chunks_per_worker = 16;
// The number of workers for a container of `chunks` chunks on this machine.
std::size_t file_workers(std::uint64_t chunks);

// The whole container of a file's bytes, with a fresh nonce prefix. Never fails. The bytes are
// exactly those ContainerWriter gives for the same prefix.
Bytes seal_file(ByteView plain, FileKeyView key);
// With a given prefix and number of workers (at least 1; more than there are chunks is the
// number of chunks): only for reproducing exact bytes.
Bytes seal_file(ByteView plain, FileKeyView key, const NoncePrefix &prefix, std::size_t workers);
// The file's bytes, or Malformed "file" (shorter than 14 bytes, another magic or version) or
// Ciphertext (any chunk that does not authenticate, which covers a wrong key and any cut,
// extension, reordering or changed byte). Nothing is given out unless every chunk opens.
proto::codec::Result<Bytes> open_file(ByteView container, FileKeyView key);
// With a given number of workers, as for seal_file; the result does not depend on it.
proto::codec::Result<Bytes> open_file(ByteView container, FileKeyView key, std::size_t workers);

// ---------------------------------------------------------------------------------------------
// Media types

// The media type of a file from the extension after its last ".", compared ignoring ASCII case;
// "application/octet-stream" when there is none or it is not in the table.
std::string_view mime_for_name(std::string_view name);
// "image", "video" or "audio" when the text before the first "/" is exactly that; else "file".
std::string_view media_kind(std::string_view mime);

// Splits "data:{type};base64,{standard base64 with padding}". None when the text is not such a
// URL or the base64 is not canonical.
std::optional<std::pair<std::string_view, Bytes>> decode_data_url(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Pictures

// The formats recognised from the leading bytes of a file.
enum class ImageFormat : std::uint8_t {
  Png,
  Jpeg,
  Gif,
  Webp,
  Bmp,
  Ico,
  Tiff,
  Hdr,
  Pnm,
  Farbfeld,
};

// The format of the bytes by their magic number alone, or none.
std::optional<ImageFormat> sniff_image(ByteView bytes);
// The extension (without dot) and media type that fit a detected format: "png" "image/png", …
std::string_view image_extension(ImageFormat format);
std::string_view image_mime(ImageFormat format);

// What a picked file tells about itself as a picture. Width and height are the full image's and
// are both present exactly when the bytes decoded; thumb is present only then.
struct ImageInfo {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  // "data:image/jpeg;base64," and a JPEG of at most 40,960 bytes.
  std::optional<std::string> thumb;

  friend bool operator==(const ImageInfo &, const ImageInfo &) = default;
};

// Largest number of bytes the decoded pixels of one image may take.
inline constexpr std::uint64_t max_decoded_bytes = std::uint64_t{512} << 20;
// Largest JPEG a thumbnail may be.
inline constexpr std::size_t max_thumbnail_bytes = 40'960;

// Decodes the bytes (format by content), checks the pixel budget from the header before any
// pixel is decoded, and tries the sides 400, 300, 200 at the qualities 80, 60, 45 until a JPEG
// fits. Heavy: run it on the blocking pool. Never fails: undecodable bytes give empty fields.
ImageInfo make_thumbnail(ByteView bytes);

// ---------------------------------------------------------------------------------------------
// Files on disk

// A name that came from a sender reduced to one safe path component: "/", NUL and other control
// characters become "_", "." and ".." (and the empty name) become "file", and the name is cut to
// at most 200 bytes at a character boundary, keeping a short extension.
std::string safe_file_name(std::string_view name);

// "report.final.pdf" numbered n: "report.final (n).pdf"; n = 0 gives the name itself. A name
// whose only dot is its first character has no extension.
std::string numbered_name(std::string_view name, std::uint64_t n);

// The private folder for pictures opened for viewing: "dwen-files" under $XDG_RUNTIME_DIR, or
// under the user's cache folder ($XDG_CACHE_HOME, else ~/.cache) when that is not set. Created
// with mode 0700; refused when it is a symbolic link, another user's, or open to others and
// cannot be closed. Gives the path or the operating system's description of the failure.
std::expected<std::filesystem::path, std::string> private_picture_folder();

// Where a finished download goes.
enum class Placement : std::uint8_t {
  // The first free name of name, "stem (1).ext", "stem (2).ext", … in the folder, taken at
  // the moment the file is complete; an existing entry (a symbolic link included) is never
  // replaced or followed.
  FreeName,
  // Exactly that name, replacing whatever entry is there (a symbolic link is replaced, not
  // followed).
  Replace,
};

// A file being written: a temporary "…part" file in the destination folder, created new (never
// through a link) with mode 0600. It becomes visible under its final name only by commit();
// dropped without a commit, it is removed, so a failed write leaves nothing behind.
class PendingFile {
 public:
  static std::expected<PendingFile, std::string> create(const std::filesystem::path &folder);
  PendingFile(PendingFile &&other) noexcept;
  PendingFile &operator=(PendingFile &&other) = delete;
  PendingFile(const PendingFile &) = delete;
  ~PendingFile();

  std::expected<void, std::string> write(ByteView bytes);
  // The first bytes written (up to 16), for telling what the file is.
  ByteView head() const { return ByteView(head_.data(), head_size_); }
  // The temporary file's path while it is pending.
  std::filesystem::path path() const { return folder_ / temp_name_; }
  // Flushes to disk and moves the file to its name; gives the final path.
  std::expected<std::filesystem::path, std::string> commit(std::string_view name,
                                                           Placement placement);

 private:
  PendingFile(std::filesystem::path folder, std::string temp_name, int fd);

  std::filesystem::path folder_;
  std::string temp_name_;
  int fd_ = -1;
  std::array<std::uint8_t, 16> head_{};
  std::size_t head_size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Download

// Fetches "/files/{id}", opens it chunk by chunk with the attachment's key (base64url text of
// 32 bytes) on the blocking executor and writes it to a PendingFile in `folder`, committed under
// `name` (already made safe by the caller, or made safe here) with `placement` only once the
// whole container has opened. Failures: the request's ApiError unchanged; a key that is not
// base64url (its codec text) or not 32 bytes ("That file's key could not be read."); a container
// that does not open (its codec text); the disk's own description of a failed write.
boost::asio::awaitable<api::Result<std::filesystem::path>>
download_file(api::ApiCtx ctx, std::int64_t id, std::string key, std::filesystem::path folder,
              std::string name, Placement placement, boost::asio::any_io_executor blocking);

// A picture opened for viewing: downloaded as above into the private picture folder, kept only
// when its bytes are a picture by their magic number, under "{id}.{extension of that format}",
// replacing an earlier copy. Anything else fails with "That file is not a picture." and leaves
// nothing behind.
boost::asio::awaitable<api::Result<std::filesystem::path>>
download_picture(api::ApiCtx ctx, std::int64_t id, std::string key,
                 boost::asio::any_io_executor blocking);

// ---------------------------------------------------------------------------------------------
// Upload

// The reply of "/api/v1/files": {"file": {"id": n}} (or the array forms); other keys skipped.
struct MadeFile {
  std::int64_t id = 0;
};
struct Made {
  MadeFile file;
};
proto::codec::Result<Made> read_made(std::string_view text);

// A picked file sealed for sending: the container in a temporary file of the private upload
// folder (removed when this goes away), with what the message will carry about the file.
struct PreparedUpload {
  std::string name;        // as given
  std::string mime;        // from the name
  std::string kind;        // from the mime: the form's "kind" part
  std::uint64_t size = 0;  // the file's bytes
  ImageInfo image;
  std::string key;  // base64url of the 32-byte file key
  std::optional<PendingFile> container;
  std::uint64_t container_size = 0;
};

// Reads the file at `path` piece by piece and seals it into a container written to a temporary
// file in `folder`; memory stays within a few chunks. For a picture type (other than SVG) the
// file is read whole once, for its size and thumbnail, and sealed from that same buffer.
// Failures: the operating system's description of a failed read or write.
std::expected<PreparedUpload, std::string> prepare_upload(const std::filesystem::path &path,
                                                          std::string name,
                                                          const std::filesystem::path &folder);

// The upload job: the file at `path` sealed by prepare_upload on the blocking executor (its
// temporary container in `folder`), posted to "/api/v1/files" as the form parts "file" (the
// container, streamed from disk, file name "sealed") and "kind", and the reply read as Made.
// Gives the attachment's FileEntry: the reply's id, the key, `name` unchanged, the media type
// from the name, the file's size and its picture fields. Failures: the disk's description of a
// failed read or write, "background task failed" for a worker that ends abnormally, and
// otherwise the ApiError of the request, or the decode text for a reply that is not a Made. The
// temporary container is removed whatever happens.
boost::asio::awaitable<api::Result<conversation::FileEntry>>
upload_file(api::ApiCtx ctx, std::filesystem::path path, std::string name,
            std::filesystem::path folder, boost::asio::any_io_executor blocking);

}  // namespace dwen::core::uploads

namespace dwen::proto::json {
template <> struct Record<core::uploads::MadeFile> {
  static constexpr std::string_view what = "file";
  static constexpr auto fields = std::tuple{json::field("id", &core::uploads::MadeFile::id)};
};
template <> struct Record<core::uploads::Made> {
  static constexpr std::string_view what = "upload reply";
  static constexpr auto fields = std::tuple{json::field("file", &core::uploads::Made::file)};
};
}  // namespace dwen::proto::json
