// Instants, the strict RFC 3339 reader and the injectable clock.
//
// An instant is a UTC time point with nanosecond precision, so comparisons of times are exact to
// the nanosecond. Its range is that of a signed 64-bit nanosecond count: about 1677-09-21 to
// 2262-04-11. A well-formed RFC 3339 text outside that range is refused as out of range rather
// than read wrongly.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace dwen::i18n {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// A time as a person's clock shows it: the instant and the UTC offset in force there. The wall
// time is instant + offset.
struct LocalDateTime {
  Instant instant;
  std::chrono::seconds offset{0};

  friend bool operator==(const LocalDateTime &, const LocalDateTime &) = default;
};

enum class TimeError {
  Malformed,   // not of the form 2024-03-05T14:07:09[.fraction](Z|+hh:mm|-hh:mm)
  BadField,    // a month, day, hour, minute, second or offset out of its range (Feb 30, 25:00)
  OutOfRange,  // a valid date-time that an Instant cannot hold
};

// A short English description of a TimeError, for diagnostics.
std::string_view describe(TimeError error);

// Reads an RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction of one or more digits
// (digits past the ninth are truncated), then "Z" or a numeric offset "+HH:MM"/"-HH:MM". The
// separator "T" and the zone "Z" may also be lower case, as RFC 3339 allows. A leap second (":60")
// is read as the first second of the next minute. Nothing else is accepted: no space for "T", no
// missing seconds or offset, no surrounding white space, no trailing text.
std::expected<Instant, TimeError> parse_rfc3339(std::string_view text);

// Like parse_rfc3339, keeping the offset written in the text.
std::expected<LocalDateTime, TimeError> parse_rfc3339_local(std::string_view text);

// Writes an instant in UTC as "YYYY-MM-DDTHH:MM:SSZ", with a fraction of up to nine digits
// (trailing zeros dropped) when the instant is not a whole second.
std::string format_rfc3339(Instant instant);

// The instant with the UTC offset of the machine's local time zone at that instant.
LocalDateTime to_local(Instant instant);

// The source of "now". Code that needs the current time calls i18n::now(); tests replace the
// process clock with ScopedClock.
using Clock = std::function<Instant()>;

// The system clock's current time.
Instant system_now();

// The current time from the process clock (the system clock unless a ScopedClock is active).
// Safe on any thread.
Instant now();

// Replaces the process clock for the lifetime of the object and restores the previous one after.
// Meant for tests; not to be nested across threads.
class ScopedClock {
 public:
  explicit ScopedClock(Clock clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock &) = delete;
  ScopedClock &operator=(const ScopedClock &) = delete;

 private:
  Clock previous_;
};

}  // namespace dwen::i18n
