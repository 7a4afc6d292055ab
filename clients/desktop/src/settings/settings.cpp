#include "settings/settings.hpp"

#include <chrono>
#include <utility>

#include <QVariantMap>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <openssl/crypto.h>

#include "app/servers.hpp"
#include "dwen/core/api/account.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "dwen/proto/json.hpp"
#include "messages/messages.hpp"
#include "shell/format.hpp"
#include "shell/io.hpp"
#include "sign_in/sign_in_state.hpp"

namespace dwen::settings {

namespace {

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string t(std::string_view key) {
  return i18n::t(key);
}

// A password input's text as UTF-8; the intermediate bytes are cleared.
std::string secret_text(const QString &text) {
  QByteArray bytes = text.toUtf8();
  std::string out(bytes.constData(), std::size_t(bytes.size()));
  OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
  return out;
}

void wipe(QString &text) {
  text.fill(QChar(u'\0'));
  text.clear();
}

HomeSource &home_source() {
  static HomeSource source;
  return source;
}

PendingSink &pending_sink() {
  static PendingSink sink;
  return sink;
}

// The local calendar date of an instant, in the time's own offset.
std::chrono::year_month_day local_date(const i18n::LocalDateTime &time) {
  const auto wall = time.instant + time.offset;
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(wall));
}

}  // namespace

// ---- Pages ----------------------------------------------------------------------------------

bool selectable(int page) {
  return page >= 0 && page <= static_cast<int>(SettingsPage::Devices);
}

std::string page_title(int page) {
  if (page < 0 || std::size_t(page) >= page_table.size()) {
    page = 0;
  }
  return t(page_table[std::size_t(page)].label);
}

SignInBlock sign_in_block(const User &me) {
  SignInBlock block;
  if (me.home) {
    block.label = t("Account");
    block.hint = i18n::fill_placeholders(t("Your account lives at {home}, where you sign in."),
                                         {{"home", *me.home}});
  } else {
    block.label = t("Email");
    block.hint = t("You sign in with it. It cannot be changed here.");
  }
  if (me.home && me.home_name) {
    block.value = "@" + *me.home_name + "@" + *me.home;
  } else {
    block.value = me.email.value_or(std::string{});
  }
  return block;
}

std::optional<std::string> password_elsewhere(const User &me) {
  if (!me.home) {
    return std::nullopt;
  }
  return i18n::fill_placeholders(t("Your password is kept at your home, {home}. Change it there."),
                                 {{"home", *me.home}});
}

std::optional<std::string> password_check(std::string_view current, std::string_view next,
                                          std::string_view again) {
  if (current.empty()) {
    return t("Enter your current password.");
  }
  return sign_in::check_new_password(next, again);
}

boost::json::object profile_body(std::string_view name, std::string_view handle,
                                 std::string_view title) {
  boost::json::object body;
  body["name"] = dialog::input_text(name);
  body["handle"] = dialog::input_text(handle);
  body["title"] = dialog::input_text(title);
  return body;
}

boost::json::object notify_body(std::string_view key) {
  boost::json::object body;
  body["notify"] = key;
  return body;
}

std::vector<DeviceRow> device_rows(const std::vector<Device> &devices, i18n::Instant now) {
  const bool named = names_this_app(devices);
  std::vector<DeviceRow> rows;
  rows.reserve(devices.size());
  for (const auto &device : devices) {
    DeviceRow row;
    row.id = device.id;
    row.name = device.name;
    row.current = device.current;
    row.can_sign_out = named && !device.current;
    row.button_id = "sign-out-device" + i18n::decimal(device.id);
    std::optional<i18n::Instant> used;
    if (device.last_used_at) {
      if (auto parsed = i18n::parse_rfc3339(*device.last_used_at)) {
        used = *parsed;
      }
    }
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

std::string text_save_dropped() {
  return t("Another change is still being saved. Try again when it is done.");
}

// ---- Jobs -------------------------------------------------------------------------------------

Jobs Jobs::standard() {
  Jobs jobs;
  jobs.save_me = [](QObject *guard, core::api::ApiCtx api, boost::json::object body,
                    Done<UserResult> done) {
    io::run_io(guard, core::account::save_me(std::move(api), std::move(body)), std::move(done));
  };
  jobs.list_devices = [](QObject *guard, core::api::ApiCtx api, Done<DevicesResult> done) {
    io::run_io(guard, core::account::list_devices(std::move(api)), std::move(done));
  };
  jobs.revoke_device = [](QObject *guard, core::api::ApiCtx api, std::uint64_t id,
                          Done<DevicesResult> done) {
    io::run_io(guard, core::account::revoke_device(std::move(api), id), std::move(done));
  };
  jobs.change_password = [](QObject *guard, core::password::ChangeInput input,
                            Done<ChangeResult> done) {
    io::run_io(guard, core::password::change_password_task(std::move(input)), std::move(done));
  };
  jobs.store_list = [](QObject *guard, core::api::ApiCtx api, core::vault::Home list,
                       Done<StoreResult> done) {
    io::run_io(guard, core::password::finish_reseal(std::move(api), std::move(list)),
               std::move(done));
  };
  return jobs;
}

Jobs Jobs::idle() {
  Jobs jobs;
  jobs.save_me = [](QObject *, core::api::ApiCtx, boost::json::object, Done<UserResult>) {};
  jobs.list_devices = [](QObject *, core::api::ApiCtx, Done<DevicesResult>) {};
  jobs.revoke_device = [](QObject *, core::api::ApiCtx, std::uint64_t, Done<DevicesResult>) {};
  jobs.change_password = [](QObject *, core::password::ChangeInput, Done<ChangeResult>) {};
  jobs.store_list = [](QObject *, core::api::ApiCtx, core::vault::Home, Done<StoreResult>) {};
  return jobs;
}

// ---- The hand-off -----------------------------------------------------------------------------

ListHandoff::ListHandoff(Jobs jobs, QObject *parent) : QObject(parent), jobs_(std::move(jobs)) {}

void ListHandoff::answer(QPointer<QObject> view, const Reply &reply, Outcome outcome) {
  if (!view.isNull()) {
    reply(std::move(outcome));
  }
}

void ListHandoff::change(core::password::ChangeInput input, QObject *view, Reply reply) {
  running_ = true;
  input.home = home_;
  QPointer<QObject> asked(view);
  const core::api::ApiCtx api = input.api;
  jobs_.change_password(
      this, std::move(input),
      [this, asked, api, reply = std::move(reply)](Jobs::ChangeResult result) {
        running_ = false;
        if (result) {
          // The list is under the new key now, or there is none: nothing of an earlier
          // change waits any longer.
          kept_.reset();
          emit listKeyChanged(*result);
          answer(asked, reply, Outcome{std::nullopt, true});
          return;
        }
        auto &unsaved = result.error().unsaved;
        if (unsaved) {
          core::vault::Home list;
          if (home_) {
            list = *home_;
          } else {
            list.server = api.server;
            list.token = api.token.value_or(std::string{});
            list.account = unsaved->owner;
          }
          list.listk = unsaved->list_key;
          list.listk_old = unsaved->old_key;
          if (home_ && pending_sink()) {
            pending_sink()(api.server, unsaved->list_key, unsaved->old_key);
          }
          // Also kept here, for when the home is gone by the time of a retry.
          kept_ = std::move(list);
        }
        answer(asked, reply, Outcome{result.error().error.message, unsaved.has_value()});
      });
}

std::optional<core::vault::Home> ListHandoff::waiting(std::string_view address) const {
  if (auto home = home_for(address)) {
    if (home->listk_old) {
      return home;
    }
    return std::nullopt;
  }
  if (kept_ && kept_->server == address) {
    return kept_;
  }
  return std::nullopt;
}

bool ListHandoff::pending(std::string_view address) const {
  return waiting(address).has_value();
}

bool ListHandoff::retry(core::api::ApiCtx api, QObject *view, Reply reply) {
  auto list = waiting(api.server);
  if (!list || running_) {
    return false;
  }
  running_ = true;
  QPointer<QObject> asked(view);
  const std::string key = list->listk;
  jobs_.store_list(this, std::move(api), std::move(*list),
                   [this, asked, key, reply = std::move(reply)](Jobs::StoreResult result) {
                     running_ = false;
                     if (!result) {
                       answer(asked, reply, Outcome{result.error().message, true});
                       return;
                     }
                     if (kept_ && kept_->listk == key) {
                       kept_.reset();
                     }
                     emit listKeyChanged(key);
                     answer(asked, reply, Outcome{std::nullopt, true});
                   });
  return true;
}

void set_home_source(HomeSource source) {
  home_source() = std::move(source);
}

void set_pending_sink(PendingSink sink) {
  pending_sink() = std::move(sink);
}

std::optional<core::vault::Home> home_for(std::string_view address) {
  if (!home_source()) {
    return std::nullopt;
  }
  return home_source()(address);
}

// ---- The view-model ---------------------------------------------------------------------------

Settings::Settings(core::api::ApiCtx api, User me, std::string server_name, Jobs jobs,
                   ListHandoff *handoff, QObject *parent)
    : Modal(parent), api_(std::move(api)), me_(std::move(me)), server_name_(std::move(server_name)),
      jobs_(std::move(jobs)), handoff_(handoff), name_(q(me_.name)), handle_(q(me_.handle)),
      title_(q(me_.title)) {
  if (handoff_ && handoff_->pending(api_.server)) {
    error_ = q(core::password::text_list_not_saved());
  }
}

Settings::Settings(QObject *parent) : Settings({}, {}, {}, Jobs::idle(), nullptr, parent) {
  handoff_ = new ListHandoff(Jobs::idle(), this);
}

QString Settings::loadSnapshot(const QString &json) {
  boost::system::error_code ec;
  const auto value = boost::json::parse(json.toStdString(), ec);
  if (ec || !value.is_object()) {
    return QStringLiteral("the snapshot is not a JSON object");
  }
  const auto &o = value.as_object();
  const auto text_at = [&](std::string_view key) -> std::optional<std::string> {
    const auto *text = o.if_contains(key);
    if (text == nullptr || !text->is_string()) {
      return std::nullopt;
    }
    return std::string(text->as_string());
  };
  std::optional<User> me;
  if (const auto *member = o.if_contains("me")) {
    auto read = proto::json::read<User>(boost::json::serialize(*member));
    if (!read) {
      return QStringLiteral("the own record does not read");
    }
    me = std::move(*read);
  }
  std::optional<std::vector<Device>> devices;
  if (const auto *member = o.if_contains("devices")) {
    auto read = proto::json::read<core::records::DevicesReply>(
        boost::json::serialize(boost::json::object{{"tokens", *member}}));
    if (!read) {
      return QStringLiteral("the devices do not read");
    }
    devices = std::move(read->tokens);
  }
  int page = this->page();
  if (const auto *member = o.if_contains("page")) {
    if (!member->is_int64() || !selectable(int(member->as_int64()))) {
      return QStringLiteral("no such page");
    }
    page = int(member->as_int64());
  }
  if (auto name = text_at("server_name")) {
    server_name_ = *name;
  }
  if (auto server = text_at("server")) {
    api_.server = *server;
  }
  if (me) {
    me_ = std::move(*me);
    name_ = q(me_.name);
    handle_ = q(me_.handle);
    title_ = q(me_.title);
  }
  if (devices) {
    devices_ = std::move(devices);
  }
  page_ = static_cast<SettingsPage>(page);
  error_ = q(text_at("error").value_or(std::string{}));
  notice_ = q(text_at("notice").value_or(std::string{}));
  emit inputsChanged();
  emit stateChanged();
  return {};
}

Settings::~Settings() {
  empty_passwords();
}

std::string Settings::shown_notify() const {
  return pending_notify_ ? *pending_notify_ : std::string(me_.notify_level());
}

QString Settings::serverHost() const {
  return q(servers::address_host(api_.server));
}

QString Settings::pageTitle() const {
  return q(page_title(page()));
}

QVariantList Settings::navRows() const {
  QVariantList rows;
  for (std::size_t i = 0; i < page_table.size(); ++i) {
    const auto &row = page_table[i];
    rows.push_back(QVariantMap{{"id", q(row.label)},
                               {"label", q(t(row.label))},
                               {"icon", q(row.icon)},
                               {"group", q(t(row.group))},
                               {"selectable", selectable(int(i))}});
  }
  return rows;
}

void Settings::setName(const QString &text) {
  if (name_ != text) {
    name_ = text;
    emit inputsChanged();
  }
}

void Settings::setHandle(const QString &text) {
  if (handle_ != text) {
    handle_ = text;
    emit inputsChanged();
  }
}

void Settings::setTitle(const QString &text) {
  if (title_ != text) {
    title_ = text;
    emit inputsChanged();
  }
}

void Settings::setCurrentPassword(const QString &text) {
  if (current_ != text) {
    current_ = text;
    emit inputsChanged();
  }
}

void Settings::setNewPassword(const QString &text) {
  if (next_ != text) {
    next_ = text;
    emit inputsChanged();
  }
}

void Settings::setConfirmPassword(const QString &text) {
  if (again_ != text) {
    again_ = text;
    emit inputsChanged();
  }
}

QString Settings::signInLabel() const {
  return q(sign_in_block(me_).label);
}

QString Settings::signInValue() const {
  return q(sign_in_block(me_).value);
}

QString Settings::signInHint() const {
  return q(sign_in_block(me_).hint);
}

QVariantList Settings::notifyRows() const {
  QVariantList rows;
  for (const auto &level : notify_levels) {
    rows.push_back(QVariantMap{{"key", q(level.key)},
                               {"label", q(t(level.label))},
                               {"description", q(t(level.description))}});
  }
  return rows;
}

QString Settings::passwordElsewhere() const {
  return q(password_elsewhere(me_).value_or(std::string{}));
}

bool Settings::listUnsaved() const {
  return handoff_ && handoff_->pending(api_.server);
}

QVariantList Settings::deviceRows() const {
  QVariantList rows;
  if (!devices_) {
    return rows;
  }
  for (const auto &row : device_rows(*devices_, i18n::now())) {
    rows.push_back(QVariantMap{{"id", qint64(row.id)},
                               {"name", q(row.name)},
                               {"current", row.current},
                               {"when", q(row.when)},
                               {"canSignOut", row.can_sign_out},
                               {"buttonId", q(row.button_id)}});
  }
  return rows;
}

bool Settings::oldServer() const {
  return devices_ && !names_this_app(*devices_);
}

void Settings::empty_passwords() {
  wipe(current_);
  wipe(next_);
  wipe(again_);
}

void Settings::requestClose() {
  empty_passwords();
  emit inputsChanged();
  emit settingsEvent(dialog::SettingsEvent{dialog::SettingsEvent::Closed{}});
  emit finished();
}

void Settings::selectPage(int page) {
  if (!selectable(page)) {
    return;
  }
  page_ = static_cast<SettingsPage>(page);
  error_.clear();
  notice_.clear();
  if (page_ == SettingsPage::Devices) {
    load_devices();
  }
  emit stateChanged();
}

// ---- Profile and notification saves ----

bool Settings::save_me(boost::json::object body) {
  if (busy_) {
    error_ = q(text_save_dropped());
    emit stateChanged();
    return false;
  }
  busy_ = true;
  error_.clear();
  emit stateChanged();
  jobs_.save_me(this, api_, std::move(body),
                [this](core::api::Result<User> result) { on_me_saved(std::move(result)); });
  return true;
}

void Settings::saveProfile() {
  save_me(profile_body(name_.toStdString(), handle_.toStdString(), title_.toStdString()));
}

void Settings::chooseNotify(const QString &key) {
  const std::string wanted = key.toStdString();
  for (const auto &level : notify_levels) {
    if (level.key == wanted) {
      if (save_me(notify_body(level.key))) {
        pending_notify_ = wanted;
        emit stateChanged();
      }
      return;
    }
  }
}

void Settings::on_me_saved(core::api::Result<User> result) {
  busy_ = false;
  // The choice shows only while its request runs; from now on the server's value does.
  pending_notify_.reset();
  if (!result) {
    error_ = q(result.error().message);
    emit stateChanged();
    return;
  }
  me_ = *result;
  emit stateChanged();
  emit settingsEvent(dialog::SettingsEvent{dialog::SettingsEvent::UserSaved{std::move(*result)}});
}

// ---- Devices ----

void Settings::load_devices() {
  const std::uint64_t generation = ++device_requests_;
  jobs_.list_devices(this, api_, [this, generation](core::api::Result<std::vector<Device>> r) {
    on_devices(generation, std::move(r));
  });
}

void Settings::revokeDevice(qint64 id) {
  if (id < 0) {
    return;
  }
  const std::uint64_t generation = ++device_requests_;
  jobs_.revoke_device(this, api_, std::uint64_t(id),
                      [this, generation](core::api::Result<std::vector<Device>> r) {
                        on_devices(generation, std::move(r));
                      });
}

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

// ---- Password ----

void Settings::changePassword() {
  std::string current = secret_text(current_);
  std::string next = secret_text(next_);
  std::string again = secret_text(again_);
  auto check = password_check(current, next, again);
  OPENSSL_cleanse(again.data(), again.size());
  error_ = check ? q(*check) : QString();
  if (check || busy_ || !handoff_) {
    if (!check && (busy_ || !handoff_)) {
      error_ = q(text_save_dropped());
    }
    OPENSSL_cleanse(current.data(), current.size());
    OPENSSL_cleanse(next.data(), next.size());
    emit stateChanged();
    return;
  }
  busy_ = true;
  notice_.clear();
  emit stateChanged();
  core::password::ChangeInput input;
  input.api = api_;
  input.email = me_.email.value_or(std::string{});
  input.current = std::move(current);
  input.next = std::move(next);
  input.user_id = me_.id;
  password_stop_ = std::make_shared<std::atomic<bool>>(false);
  input.stop = password_stop_;
  handoff_->set_home(home_for(api_.server));
  handoff_->change(std::move(input), this,
                   [this](ListHandoff::Outcome outcome) { on_password(std::move(outcome)); });
}

void Settings::retryListSave() {
  if (busy_ || !handoff_) {
    return;
  }
  if (!handoff_->retry(api_, this, [this](ListHandoff::Outcome o) { on_password(std::move(o)); })) {
    return;
  }
  busy_ = true;
  error_.clear();
  emit stateChanged();
}

void Settings::stopPasswordChange() {
  if (canStopPassword()) {
    password_stop_->store(true);
    emit stateChanged();
  }
}

void Settings::on_password(ListHandoff::Outcome outcome) {
  busy_ = false;
  const bool stopped = password_stop_ && password_stop_->load() && !outcome.password_changed;
  password_stop_.reset();
  if (stopped) {
    // Stopped by the person: nothing changed, nothing to say; the form keeps what was typed.
    error_.clear();
    emit stateChanged();
    return;
  }
  if (outcome.password_changed) {
    // The typed passwords are no longer the account's; they must not be sent again.
    empty_passwords();
    emit inputsChanged();
  }
  if (outcome.error) {
    error_ = q(*outcome.error);
    emit stateChanged();
    return;
  }
  error_.clear();
  notice_ = q(t("Password changed. Your other apps were signed out."));
  emit stateChanged();
}

}  // namespace dwen::settings
