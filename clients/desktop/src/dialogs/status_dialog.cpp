/*
 * Edits a person's status and turns the chosen clearing time into the minutes sent with it. The
 * choice is held as a short key, set by a chip or a preset, and becomes minutes when a save builds
 * its body. Day-based choices go through local calendar time, so daylight-saving changes are
 * counted in. A successful save reports the new user, then closes; a failed one keeps the input
 * and shows the error.
 */
#include "dialogs/status_dialog.hpp"

#include <charconv>
#include <chrono>
#include <ctime>
#include <set>

#include <QVariantMap>

#include "dwen/i18n/i18n.hpp"
#include "shell/io.hpp"

namespace dwen::status_dialog {

namespace chrono = std::chrono;

std::string clear_label(std::string_view key) {
  for (const auto &row : clear_after_list) {
    if (row.key == key) {
      return i18n::t(row.label);
    }
  }
  return {};
}

// An expiry already past still gives a choice, with 1 minute, because minutes_until does not go
// lower.
std::optional<Keep> keep_choice(const core::records::Status &status, i18n::Instant now) {
  if (!status.expires_at || status.text.empty()) {
    return std::nullopt;
  }
  const auto until = i18n::parse_rfc3339(*status.expires_at);
  if (!until) {
    return std::nullopt;
  }
  const std::string time =
      i18n::format_date(i18n::to_local(*until), i18n::t("%-I:%M %p"), "desktop");
  return Keep{*until, minutes_until(*until, now),
              i18n::fill_placeholders(i18n::t("Until {time}"), {{"time", time}})};
}

std::int64_t minutes_until(i18n::Instant until, i18n::Instant now) {
  // The cast drops part minutes: 150 seconds gives 2, while 59 seconds or a past instant falls
  // below 1 and is raised to 1.
  const auto minutes = chrono::duration_cast<chrono::minutes>(until - now).count();
  return minutes < 1 ? 1 : minutes;
}

namespace {

// The UTC offset of the local time zone at an instant, in seconds.
std::int64_t offset_at(std::int64_t instant) {
  const auto t = static_cast<std::time_t>(instant);
  std::tm out{};
  localtime_r(&t, &out);
  return out.tm_gmtoff;
}

std::int64_t seconds_of(i18n::Instant instant) {
  return chrono::floor<chrono::seconds>(instant).time_since_epoch().count();
}

}  // namespace

// Tries the offsets in force a day before and a day after, and accepts one only if the instant it
// leads to really has that offset. For a clock going from UTC+1 to UTC+2 at 01:00 UTC, wall time
// 02:30 leads to 01:30 and 00:30 UTC; the first already reads UTC+2 and the second still UTC+1, so
// neither holds and the time lies in a gap.
i18n::Instant local_instant(std::int64_t wall) {
  constexpr std::int64_t day = 86400;
  const std::int64_t before = offset_at(wall - day);
  const std::int64_t after = offset_at(wall + day);
  std::set<std::int64_t> valid;
  for (const auto offset : {before, after}) {
    if (offset_at(wall - offset) == offset) {
      valid.insert(wall - offset);
    }
  }
  std::int64_t chosen = 0;
  if (!valid.empty()) {
    chosen = *valid.begin();  // the earlier of the two when the wall time happens twice
  } else {
    // A gap: the clock jumped over the wall time. The first valid instant after it is the
    // change itself, the first second that reads the later offset.
    std::int64_t low = wall - after;  // still the earlier offset
    std::int64_t high = wall - before;
    // Bisects with low on the earlier offset and high past the change until they are one second
    // apart. In the example above, 00:30 and 01:30 UTC close in on 01:00 UTC.
    while (high - low > 1) {
      const std::int64_t mid = low + (high - low) / 2;
      if (offset_at(mid) == before) {
        low = mid;
      } else {
        high = mid;
      }
    }
    chosen = high;
  }
  return i18n::Instant(chrono::seconds(chosen));
}

std::int64_t minutes_until_day_end(std::int64_t days, i18n::Instant now) {
  const auto t = static_cast<std::time_t>(seconds_of(now));
  std::tm local{};
  localtime_r(&t, &local);
  const chrono::year_month_day today{chrono::year(local.tm_year + 1900),
                                     chrono::month(unsigned(local.tm_mon + 1)),
                                     chrono::day(unsigned(local.tm_mday))};
  // Adding days to a sys_days carries over month and year ends: 30 January plus 3 days is 2
  // February.
  const chrono::sys_days date = chrono::sys_days(today) + chrono::days(days);
  const std::int64_t wall =
      chrono::duration_cast<chrono::seconds>(date.time_since_epoch()).count() + 23 * 3600 + 59 * 60;
  // After 23:59:00 on the last day the target is already past and the result is 1.
  return minutes_until(local_instant(wall), now);
}

std::int64_t days_to_week_end(int weekday) {
  // Monday (1) gives 6 and Saturday (6) gives 1; the modulo turns Sunday's 7 into 0, so on a
  // Sunday the week ends that same day.
  return (7 - weekday) % 7;
}

int local_weekday(i18n::Instant now) {
  const auto t = static_cast<std::time_t>(seconds_of(now));
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_wday;
}

std::optional<std::int64_t> save_minutes(std::string_view key, const std::optional<Keep> &keep,
                                         i18n::Instant now) {
  if (key == "never") {
    return std::nullopt;
  }
  if (key == "keep") {
    if (!keep) {
      return std::nullopt;
    }
    return keep->minutes;
  }
  if (key == "today") {
    return minutes_until_day_end(0, now);
  }
  if (key == "week") {
    return minutes_until_day_end(days_to_week_end(local_weekday(now)), now);
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
  // The number has to use up the whole key: "30" gives 30, while trailing characters or an empty
  // key give none.
  if (ec != std::errc() || end != key.data() + key.size()) {
    return std::nullopt;
  }
  return value;
}

boost::json::object status_body(std::string emoji, std::string text,
                                std::optional<std::int64_t> minutes) {
  boost::json::object body;
  body["emoji"] = emoji;
  body["text"] = text;
  body["minutes"] = minutes ? boost::json::value(*minutes) : boost::json::value(nullptr);
  return body;
}

// keep_ is declared before clear_after_, so it is already set when the initial choice reads it. A
// status with a usable expiry opens on "keep", so a save that leaves the chips alone does not
// remove the expiry.
StatusDialog::StatusDialog(core::api::ApiCtx api, const core::records::Status &status,
                           QObject *parent)
    : Modal(parent), api_(std::move(api)), keep_(keep_choice(status, i18n::now())),
      emoji_(QString::fromStdString(status.emoji)), text_(QString::fromStdString(status.text)),
      clear_after_(keep_ ? std::string_view("keep") : std::string_view("never")) {}

void StatusDialog::setEmoji(const QString &value) {
  if (emoji_ != value) {
    emoji_ = value;
    emit stateChanged();
  }
}

void StatusDialog::setText(const QString &value) {
  if (text_ != value) {
    text_ = value;
    emit stateChanged();
  }
}

QVariantList StatusDialog::chips() const {
  QVariantList out;
  if (keep_) {
    out.push_back(QVariantMap{{"key", QStringLiteral("keep")},
                              {"label", QString::fromStdString(keep_->label)}});
  }
  for (const auto &row : clear_after_list) {
    out.push_back(QVariantMap{{"key", QString::fromUtf8(row.key.data(), qsizetype(row.key.size()))},
                              {"label", QString::fromStdString(i18n::t(row.label))}});
  }
  return out;
}

QVariantList StatusDialog::presets() const {
  QVariantList out;
  for (const auto &row : preset_list) {
    out.push_back(
        QVariantMap{{"emoji", QString::fromUtf8(row.emoji.data(), qsizetype(row.emoji.size()))},
                    {"text", QString::fromStdString(i18n::t(row.text))},
                    {"clearLabel", QString::fromStdString(clear_label(row.clear_key))}});
  }
  return out;
}

void StatusDialog::requestClose() {
  emit settingsEvent(workspace::SettingsEvent{workspace::SettingsEvent::Closed{}});
  emit finished();
}

void StatusDialog::choosePreset(int index) {
  if (index < 0 || std::size_t(index) >= preset_list.size()) {
    return;
  }
  const auto &row = preset_list[std::size_t(index)];
  emoji_ = QString::fromUtf8(row.emoji.data(), qsizetype(row.emoji.size()));
  text_ = QString::fromStdString(i18n::t(row.text));
  // This also replaces a "keep" choice. The view points into the constant table, so it stays
  // valid.
  clear_after_ = row.clear_key;
  emit stateChanged();
}

void StatusDialog::chooseClearAfter(const QString &key) {
  const std::string wanted = key.toStdString();
  if (wanted == "keep" && keep_) {
    clear_after_ = "keep";
  } else {
    for (const auto &row : clear_after_list) {
      if (row.key == wanted) {
        // Stores the table's key, not wanted: clear_after_ is a view and would dangle once the
        // local string is gone. A key that matches no row leaves the choice as it was.
        clear_after_ = row.key;
      }
    }
  }
  emit stateChanged();
}

void StatusDialog::save() {
  if (saving_) {
    return;
  }
  auto body = status_body(dialog::input_text(emoji_), dialog::input_text(text_),
                          save_minutes(clear_after_, keep_, i18n::now()));
  // Set before the signal and the request, so a second save from a handler returns at the check
  // above.
  saving_ = true;
  error_.clear();
  emit stateChanged();
  io::run_io(
      this, core::api::put_me(api_, "/api/v1/me/status", boost::json::value(std::move(body))),
      [this](core::api::Result<core::records::User> result) { on_saved(std::move(result)); });
}

void StatusDialog::on_saved(core::api::Result<core::records::User> result) {
  saving_ = false;
  if (result) {
    emit stateChanged();
    emit settingsEvent(
        workspace::SettingsEvent{workspace::SettingsEvent::UserSaved{std::move(*result)}});
    emit settingsEvent(workspace::SettingsEvent{workspace::SettingsEvent::Closed{}});
    emit finished();
    return;
  }
  // The inputs and the choice are left alone, so the same status can be saved again.
  error_ = QString::fromStdString(result.error().message);
  emit stateChanged();
}

}  // namespace dwen::status_dialog
