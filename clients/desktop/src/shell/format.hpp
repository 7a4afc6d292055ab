// The short texts shown beside rows and attachments: the age of a time and the size of a file.
#pragma once

#include <cstdint>
#include <string>

#include "dwen/i18n/time.hpp"

namespace dwen::format {

// The short age of a time: "now" under a minute (or in the future), then "{n}m", "{n}h", the
// abbreviated weekday under six days, else the abbreviated month and day. Weekday and date are
// those of the time's own offset. "Now" comes from the process clock (i18n::now).
std::string relative_time(const i18n::LocalDateTime &time);
// The same against a given current time.
std::string relative_time(const i18n::LocalDateTime &time, i18n::Instant now);

// The size of a file: "{n} bytes" up to 999, then kilobytes, megabytes or gigabytes (1024-based,
// switching at 1000 of the smaller unit), one fraction digit below 10.
std::string format_size(std::uint64_t size);

}  // namespace dwen::format
