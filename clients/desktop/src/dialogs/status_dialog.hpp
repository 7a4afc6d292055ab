// The Status dialog: an emoji, a text and when the status clears itself, sent as one PUT of
// "/api/v1/me/status". The minutes are counted when Save is pressed, except for the choice that
// keeps the current expiry: its minutes are counted once, when the dialog opens.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "dialogs/dialog.hpp"
#include "dialogs/dialog_rows.hpp"
#include "dwen/core/api/api.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/i18n/time.hpp"

namespace dwen::status_dialog {

struct ClearAfter {
  std::string_view key;
  std::string_view label;  // a catalogue key
};
inline constexpr std::array<ClearAfter, 6> clear_after_list{{
    {"never", "Do not clear"},
    {"30", "30 minutes"},
    {"60", "1 hour"},
    {"240", "4 hours"},
    {"today", "Today"},
    {"week", "This week"},
}};

struct StatusPreset {
  std::string_view emoji;
  std::string_view text;  // a catalogue key
  std::string_view clear_key;
};
inline constexpr std::array<StatusPreset, 5> preset_list{{
    {"\U0001F37D\uFE0F", "Having a meal", "60"},
    {"\U0001F697", "On the road", "30"},
    {"\U0001F3AE", "Gaming", "240"},
    {"\U0001F912", "Under the weather", "today"},
    {"\U0001F334", "On vacation", "never"},
}};

// The translated label of a clear key; empty for a key the table lacks.
std::string clear_label(std::string_view key);

// The choice that keeps the current expiry: only for a status with a text and an RFC 3339
// expiry. Its minutes are counted from `now`, the moment the dialog opens, and sent unchanged.
struct Keep {
  i18n::Instant until;
  std::int64_t minutes = 1;  // whole minutes from opening to the expiry, at least 1
  std::string label;         // "Until {time}" with the clock time of the expiry
};
std::optional<Keep> keep_choice(const core::records::Status &status, i18n::Instant now);

// Whole minutes from `now` to `until`, truncated toward zero, at least 1.
std::int64_t minutes_until(i18n::Instant until, i18n::Instant now);

// The instant of a local wall time given as seconds since 1970 read as if UTC. In a
// daylight-saving gap the first valid instant after it; when it happens twice, the earlier one.
i18n::Instant local_instant(std::int64_t wall_seconds);

// Minutes from `now` until 23:59:00 local time `days` days after today, at least 1.
std::int64_t minutes_until_day_end(std::int64_t days, i18n::Instant now);
// The days until the coming Sunday for a weekday counted from Sunday (0..6): (7 - n) mod 7.
std::int64_t days_to_week_end(int weekday);
// Today's local weekday, Sunday 0.
int local_weekday(i18n::Instant now);

// The "minutes" of a save for the chosen key: null for "never", a "keep" without a keep choice
// and a key that is not a number. "keep" sends the keep choice's minutes as they were counted.
std::optional<std::int64_t> save_minutes(std::string_view key, const std::optional<Keep> &keep,
                                         i18n::Instant now);

// {"emoji", "text", "minutes"} in that order, minutes null when none.
boost::json::object status_body(std::string emoji, std::string text,
                                std::optional<std::int64_t> minutes);

class StatusDialog : public dwen::dialog::Modal {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString emoji READ emoji WRITE setEmoji NOTIFY stateChanged FINAL)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY stateChanged FINAL)
  Q_PROPERTY(QString clearAfter READ clearAfter NOTIFY stateChanged FINAL)
  Q_PROPERTY(QVariantList chips READ chipViews CONSTANT FINAL)
  Q_PROPERTY(QVariantList presets READ presetViews CONSTANT FINAL)
  Q_PROPERTY(QString error READ error NOTIFY stateChanged FINAL)
  Q_PROPERTY(bool saving READ saving NOTIFY stateChanged FINAL)

 public:
  explicit StatusDialog(QObject *parent = nullptr) : StatusDialog({}, {}, parent) {}
  // Opens over a copy of the own status.
  StatusDialog(core::api::ApiCtx api, const core::records::Status &status,
               QObject *parent = nullptr);

  QString emoji() const { return emoji_; }
  void setEmoji(const QString &value);
  QString text() const { return text_; }
  void setText(const QString &value);
  QString clearAfter() const {
    return QString::fromUtf8(clear_after_.data(), qsizetype(clear_after_.size()));
  }
  QVariantList chips() const;
  QVariantList presets() const;
  // As QML reads them: clearChoice and statusPreset values.
  QVariantList chipViews() const { return ui::map_row_views<dialog::ClearChoiceView>(chips()); }
  QVariantList presetViews() const {
    return ui::map_row_views<dialog::StatusPresetView>(presets());
  }
  QString error() const { return error_; }
  bool saving() const { return saving_; }

  void requestClose() override;
  Q_INVOKABLE void choosePreset(int index);
  Q_INVOKABLE void chooseClearAfter(const QString &key);
  // Save and Enter in either input; nothing while a save is in flight.
  Q_INVOKABLE void save();

 signals:
  void settingsEvent(const dwen::workspace::SettingsEvent &event);
  void stateChanged();

 private:
  void on_saved(core::api::Result<core::records::User> result);

  core::api::ApiCtx api_;
  std::optional<Keep> keep_;
  QString emoji_;
  QString text_;
  std::string_view clear_after_ = "never";
  QString error_;
  bool saving_ = false;
};

}  // namespace dwen::status_dialog
