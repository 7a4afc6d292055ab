// The Devices page of the account settings: the rows of the signed-in devices, their loads and
// the sign-out of one.
#include "settings/settings.hpp"

#include <charconv>
#include <chrono>
#include <utility>

#include <QVariantMap>

#include "dwen/i18n/text.hpp"
#include "messages/messages.hpp"
#include "settings/settings_texts.hpp"
#include "shell/format.hpp"

namespace dwen::settings {

namespace {

using texts::q;
using texts::t;

// The local calendar date of an instant, in the time's own offset.
std::chrono::year_month_day local_date(const i18n::LocalDateTime &time) {
  // The offset is added before the floor, so the cut falls at local midnight. 23:30 UTC with an
  // offset of +2 h becomes 01:30 of the next day and gives that next date.
  const auto wall = time.instant + time.offset;
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(wall));
}

}  // namespace

std::vector<DeviceRow> device_rows(const std::vector<Device> &devices, i18n::Instant now) {
  // Without an entry marked as current, no row can be signed out: nothing tells which one is this
  // app.
  const bool named = names_this_app(devices);
  std::vector<DeviceRow> rows;
  rows.reserve(devices.size());
  for (const auto &device : devices) {
    DeviceRow row;
    row.id = device.id;
    row.name = device.name;
    row.current = device.current;
    row.can_sign_out = named && !device.current;
    row.button_id = "sign-out-device-" + i18n::decimal(device.id);
    std::optional<i18n::Instant> used;
    if (device.last_used_at) {
      if (auto parsed = i18n::parse_rfc3339(*device.last_used_at)) {
        used = *parsed;
      }
    }
    // The last use wins. A missing or unparsable one falls back to the sign-in day, and if that
    // does not parse either, `when` keeps its default.
    if (used) {
      row.when = i18n::fill_placeholders(
          t("Last used {when}"), {{"when", format::relative_time(i18n::to_local(*used), now)}});
    } else if (auto created = i18n::parse_rfc3339(device.created_at)) {
      const auto day = local_date(i18n::to_local(*created));
      const auto today = local_date(i18n::to_local(now));
      row.when =
          i18n::fill_placeholders(t("Signed in {day}"), {{"day", messages::day_label(day, today)}});
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool names_this_app(const std::vector<Device> &devices) {
  for (const auto &device : devices) {
    if (device.current) {
      return true;
    }
  }
  return false;
}

QVariantList Settings::deviceRows() const {
  QVariantList rows;
  if (!devices_) {
    return rows;
  }
  for (const auto &row : device_rows(*devices_, i18n::now())) {
    // The id travels as text: QML's numbers would round ids above 2^53.
    rows.push_back(QVariantMap{{"id", q(i18n::decimal(row.id))},
                               {"name", q(row.name)},
                               {"current", row.current},
                               {"when", q(row.when)},
                               {"canSignOut", row.can_sign_out},
                               {"buttonId", q(row.button_id)}});
  }
  return rows;
}

// False until a first list has arrived; a loaded list without a current entry, even an empty one,
// makes it true.
bool Settings::oldServer() const {
  return devices_ && !names_this_app(*devices_);
}

void Settings::load_devices() {
  // Loads and sign-outs draw from the same counter, so on_devices can order their answers by when
  // they were asked for.
  const std::uint64_t generation = ++device_requests_;
  jobs_.list_devices(this, api_, [this, generation](core::api::Result<std::vector<Device>> r) {
    on_devices(generation, std::move(r));
  });
}

// The whole text must be one decimal number. "12ab" parses as 12 but stops at the "a", so the end
// check refuses it; a minus sign or a value beyond 64 bits fails through `ec`.
std::optional<std::uint64_t> device_id(std::string_view text) {
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return id;
}

void Settings::revokeDevice(const QString &id_text) {
  const auto id = device_id(id_text.toStdString());
  if (!id) {
    return;
  }
  const std::uint64_t generation = ++device_requests_;
  // The answer carries the list of devices, so it goes through on_devices like a load and needs no
  // second request.
  jobs_.revoke_device(this, api_, *id,
                      [this, generation](core::api::Result<std::vector<Device>> r) {
                        on_devices(generation, std::move(r));
                      });
}

// A failure sets only the error line and leaves the shown list in place. Answers may come out of
// order: if load 1 is still running when sign-out 2 answers, `devices_shown_from_` becomes 2 and
// the late answer 1 is dropped, as it could bring the signed-out device back.
void Settings::on_devices(std::uint64_t generation, core::api::Result<std::vector<Device>> result) {
  if (!result) {
    error_ = q(result.error().message);
    emit stateChanged();
    return;
  }
  if (devices_ && generation < devices_shown_from_) {
    return;  // a list asked for before the one shown
  }
  devices_shown_from_ = generation;
  devices_ = std::move(*result);
  emit stateChanged();
}

}  // namespace dwen::settings
