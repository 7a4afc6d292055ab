// The Profile and Notifications pages of the account settings: the sign-in block, the profile's
// inputs and the notification level, and the saves of the own record they send.
#include "settings/settings.hpp"

#include <utility>

#include <QVariantMap>

#include "dwen/i18n/text.hpp"
#include "settings/settings_texts.hpp"

namespace dwen::settings {

using texts::q;
using texts::t;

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

std::string Settings::shown_notify() const {
  return pending_notify_ ? *pending_notify_ : std::string(me_.notify_level());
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

bool Settings::save_me(boost::json::object body) {
  if (busy_) {
    return false;  // one save at a time: this one is dropped, and nothing shows it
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
      // The choice shows at once, also when a save runs and this one is not sent; the next
      // answer shows what the server holds.
      pending_notify_ = wanted;
      save_me(notify_body(level.key));
      emit stateChanged();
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
  emit settingsEvent(
      workspace::SettingsEvent{workspace::SettingsEvent::UserSaved{std::move(*result)}});
}

}  // namespace dwen::settings
