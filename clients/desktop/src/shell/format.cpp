#include "shell/format.hpp"

#include "dwen/i18n/text.hpp"

#include <charconv>
#include <cstdint>

#include "dwen/i18n/i18n.hpp"

namespace dwen::format {

namespace {

using i18n::decimal;

}  // namespace

std::string relative_time(const i18n::LocalDateTime &time, i18n::Instant now) {
  // Whole seconds, truncated toward zero. Two instants can be further apart than a nanosecond
  // count holds (a server may send a time centuries ago); such a gap is older than any
  // boundary below, or, when the time lies that far ahead, in the future.
  std::int64_t elapsed_ns = 0;
  std::int64_t seconds = 0;
  if (__builtin_sub_overflow(now.time_since_epoch().count(),
                             time.instant.time_since_epoch().count(), &elapsed_ns)) {
    seconds = now > time.instant ? INT64_MAX : INT64_MIN;
  } else {
    seconds = elapsed_ns / 1'000'000'000;
  }
  if (seconds < 60) {
    return i18n::t("now");
  }
  if (seconds < 3'600) {
    return i18n::fill_placeholders(i18n::t("{n}m"), {{"n", decimal(seconds / 60)}});
  }
  if (seconds < 86'400) {
    return i18n::fill_placeholders(i18n::t("{n}h"), {{"n", decimal(seconds / 3'600)}});
  }
  if (seconds < 518'400) {
    return i18n::format_date(time, i18n::t("%a"), "desktop");
  }
  return i18n::format_date(time, i18n::t("%b %-d"), "desktop");
}

std::string relative_time(const i18n::LocalDateTime &time) {
  return relative_time(time, i18n::now());
}

std::string format_size(std::uint64_t size) {
  if (size <= 999) {
    return i18n::fill_placeholders(i18n::t_plural("{n} byte", "{n} bytes", size),
                                   {{"n", decimal(size)}});
  }
  const double bytes = static_cast<double>(size);
  double value = bytes / 1024.0;
  const char *unit = "{size} KB";
  if (value >= 1000.0) {
    value = bytes / (1024.0 * 1024.0);
    unit = "{size} MB";
    if (value >= 1000.0) {
      value = bytes / (1024.0 * 1024.0 * 1024.0);
      unit = "{size} GB";
    }
  }
  const std::string number = i18n::format_number(value, value < 10.0 ? 1 : 0);
  return i18n::fill_placeholders(i18n::t(unit), {{"size", number}});
}

}  // namespace dwen::format
