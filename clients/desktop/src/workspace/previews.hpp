// The thumbnails of a message's files, as their senders made them: read from the message on the
// UI thread only as far as is cheap (the data URL's length and its base64), decoded on the I/O
// runtime's blocking pool, and refused before any pixel is decoded when they are larger than any
// thumbnail a client makes, so that a message carrying huge images cannot stall the window.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dwen/core/conversation/conversation.hpp"

namespace dwen::workspace {

// A thumbnail is made to fit 400 × 400 pixels; no side of one is ever longer.
inline constexpr int max_preview_side = 400;
// A thumbnail's encoded bytes at most. A client makes them at most 40 KiB; other encoders may
// spend more, but no thumbnail needs a quarter of a megabyte.
inline constexpr std::size_t max_preview_bytes = 256 * 1024;

// A thumbnail as a message brings it, not yet decoded: Qt's name of its format ("PNG", "WEBP" or
// "JPEG", from its media type) and its bytes (shared: entries are copied, the bytes are not).
struct Thumbnail {
  const char *format = "JPEG";
  std::shared_ptr<const std::string> bytes;
  friend bool operator==(const Thumbnail &a, const Thumbnail &b);
};

// The thumbnail of a file when its data URL holds one of at most `max_preview_bytes` bytes; none
// for a file without one, a malformed one or a larger one. Cheap: the length is looked at first.
std::optional<Thumbnail> thumbnail_of(const core::conversation::FileEntry &file);

// Decodes a thumbnail in its own format only (nothing else is tried on a mismatch). A null image
// when it does not decode, or when its size, read before anything is decoded, is empty or has a
// side longer than `max_preview_side`. Heavy: call it off the UI thread.
QImage decode_preview(const Thumbnail &thumbnail);

// Decodes each thumbnail with `decode_preview`, in order, on the I/O runtime's blocking pool.
using PreviewJob = std::vector<std::pair<std::int64_t, Thumbnail>>;
using DecodedPreviews = std::vector<std::pair<std::int64_t, QImage>>;
DecodedPreviews decode_previews(const PreviewJob &job);

}  // namespace dwen::workspace
