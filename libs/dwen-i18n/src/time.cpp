// RFC 3339 is read by hand because the standard library's parsers accept more than the format
// allows (missing fields, white space, locale-dependent forms) and none of them reports which
// field failed.
#include "dwen/i18n/time.hpp"

#include <charconv>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

namespace dwen::i18n {

// Converts between RFC 3339 text, nanosecond instants and local offsets, and supplies the current
// time through a replaceable clock. Parsing walks the text left to right, checks the field ranges,
// then subtracts the offset to reach UTC; formatting takes an instant back to UTC text. The clock
// is one process-wide slot guarded by a mutex. ScopedClock fills the slot and later restores what
// it held, so nested scopes must end in reverse order of creation.
std::string_view describe(TimeError error) {
  switch (error) {
  case TimeError::Malformed:
    return "not an RFC 3339 date-time";
  case TimeError::BadField:
    return "a date or time field is out of range";
  case TimeError::OutOfRange:
    return "the date-time is outside the supported range";
  }
  return "not an RFC 3339 date-time";
}

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view text, std::size_t pos, std::size_t width, int &out) {
  if (pos + width > text.size()) {
    return false;
  }
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (!is_digit(c)) {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t pos, char c) {
  return pos < text.size() && text[pos] == c;
}

}  // namespace

// Date and time ranges are checked only after the whole text has matched the format, so a bad
// month followed by a broken tail reports Malformed, not BadField.
std::expected<LocalDateTime, TimeError> parse_rfc3339_local(std::string_view text) {
  // 2024-03-05T14:07:09[.fff](Z|+hh:mm)
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, 0, 4, year) || !expect(text, 4, '-') || !digits(text, 5, 2, month) ||
      !expect(text, 7, '-') || !digits(text, 8, 2, day) ||
      !(expect(text, 10, 'T') || expect(text, 10, 't')) || !digits(text, 11, 2, hour) ||
      !expect(text, 13, ':') || !digits(text, 14, 2, minute) || !expect(text, 16, ':') ||
      !digits(text, 17, 2, second)) {
    return std::unexpected(TimeError::Malformed);
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (expect(text, pos, '.')) {
    ++pos;
    const std::size_t start = pos;
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && is_digit(text[pos])) {
      // ".25" adds 200,000,000 and then 50,000,000. From the tenth digit on `scale` is 0, so
      // further digits are consumed but dropped without rounding.
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) {
      return std::unexpected(TimeError::Malformed);
    }
  }
  int offset_minutes = 0;
  if (expect(text, pos, 'Z') || expect(text, pos, 'z')) {
    ++pos;
  } else if (expect(text, pos, '+') || expect(text, pos, '-')) {
    const bool negative = text[pos] == '-';
    int oh = 0, om = 0;
    if (!digits(text, pos + 1, 2, oh) || !expect(text, pos + 3, ':') ||
        !digits(text, pos + 4, 2, om)) {
      return std::unexpected(TimeError::Malformed);
    }
    if (oh > 23 || om > 59) {
      return std::unexpected(TimeError::BadField);
    }
    // The sign covers hours and minutes together: "-05:30" gives -330.
    offset_minutes = (negative ? -1 : 1) * (oh * 60 + om);
    pos += 6;
  } else {
    return std::unexpected(TimeError::Malformed);
  }
  if (pos != text.size()) {
    return std::unexpected(TimeError::Malformed);
  }

  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // ok() knows month lengths and leap years, so 2023-02-29 fails here. Second 60 is let through
  // for leap seconds and lands on the first second of the next minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) {
    return std::unexpected(TimeError::BadField);
  }

  // Whole seconds since the epoch fit easily for years 0000 to 9999; only the nanosecond count
  // can overflow.
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  // Local time minus offset is UTC: 14:07:09+02:00 becomes 12:07:09.
  const std::int64_t seconds =
      days * 86'400 + hour * 3'600 + minute * 60 + second - std::int64_t{offset_minutes} * 60;
  std::int64_t total = 0;
  // A 64-bit nanosecond count reaches only into the year 2262, so a well-formed date in 2300 ends
  // here.
  if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &total) ||
      __builtin_add_overflow(total, nanos, &total)) {
    return std::unexpected(TimeError::OutOfRange);
  }
  return LocalDateTime{Instant{std::chrono::nanoseconds{total}},
                       std::chrono::seconds{std::int64_t{offset_minutes} * 60}};
}

std::expected<Instant, TimeError> parse_rfc3339(std::string_view text) {
  auto local = parse_rfc3339_local(text);
  if (!local) {
    return std::unexpected(local.error());
  }
  return local->instant;
}

std::string format_rfc3339(Instant instant) {
  using namespace std::chrono;
  // floor rounds towards the past, which keeps the time of day non-negative before 1970: one
  // nanosecond before the epoch prints as 1969-12-31T23:59:59.999999999Z.
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(instant - day)};
  const auto fraction = (instant - floor<seconds>(instant)).count();

  char buffer[48];
  char *p = buffer;
  const auto put = [&p](long value, int width) {
    char digits_buf[24];
    auto [end, ec] = std::to_chars(digits_buf, digits_buf + sizeof digits_buf, value);
    (void)ec;
    for (auto len = end - digits_buf; len < width; ++len) {
      *p++ = '0';
    }
    for (char *d = digits_buf; d != end; ++d) {
      *p++ = *d;
    }
  };
  put(static_cast<int>(date.year()), 4);
  *p++ = '-';
  put(static_cast<long>(static_cast<unsigned>(date.month())), 2);
  *p++ = '-';
  put(static_cast<long>(static_cast<unsigned>(date.day())), 2);
  *p++ = 'T';
  put(clock.hours().count(), 2);
  *p++ = ':';
  put(clock.minutes().count(), 2);
  *p++ = ':';
  put(static_cast<long>(clock.seconds().count()), 2);
  if (fraction != 0) {
    *p++ = '.';
    char *start = p;
    put(static_cast<long>(fraction), 9);
    // 250,000,000 is written as "250000000" and cut to "25". Leading zeros stay, since they carry
    // the place value.
    while (p > start && p[-1] == '0') {
      --p;
    }
  }
  *p++ = 'Z';
  return std::string(buffer, p);
}

LocalDateTime to_local(Instant instant) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(instant);
  const std::time_t secs = static_cast<std::time_t>(whole.time_since_epoch().count());
  std::tm parts{};
  if (localtime_r(&secs, &parts) == nullptr) {
    return LocalDateTime{instant, std::chrono::seconds{0}};
  }
  // tm_gmtoff counts seconds east of UTC at this very instant, daylight saving included, the same
  // sign convention as the parser.
  return LocalDateTime{instant, std::chrono::seconds{parts.tm_gmtoff}};
}

Instant system_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

namespace {

std::mutex clock_mutex;
// Callers hold clock_mutex while they use the returned reference.
Clock &process_clock() {
  static Clock clock;  // empty means the system clock
  return clock;
}

}  // namespace

Instant now() {
  Clock clock;
  {
    std::lock_guard lock(clock_mutex);
    // Copied so that the clock runs after the lock is released; a clock that itself calls now()
    // would otherwise block on the mutex.
    clock = process_clock();
  }
  return clock ? clock() : system_now();
}

ScopedClock::ScopedClock(Clock clock) {
  std::lock_guard lock(clock_mutex);
  previous_ = std::exchange(process_clock(), std::move(clock));
}

ScopedClock::~ScopedClock() {
  std::lock_guard lock(clock_mutex);
  process_clock() = std::move(previous_);
}

}  // namespace dwen::i18n
