// Any bytes go through the picture decoders and the thumbnail ladder without crashing; a
// thumbnail, when made, is a data URL of a JPEG within the size limit.
#include <cstdint>
#include <cstdlib>

#include "dwen/core/uploads.hpp"

namespace uploads = dwen::core::uploads;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto info = uploads::make_thumbnail(uploads::ByteView(data, size));
    if (info.width.has_value() != info.height.has_value() || (info.thumb && !info.width)) {
        std::abort();
    }
    if (info.thumb) {
        const auto decoded = uploads::decode_data_url(*info.thumb);
        if (!decoded || decoded->first != "image/jpeg" ||
            decoded->second.size() > uploads::max_thumbnail_bytes) {
            std::abort();
        }
    }
    (void)uploads::decode_data_url(std::string_view(reinterpret_cast<const char *>(data), size));
    (void)uploads::mime_for_name(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
