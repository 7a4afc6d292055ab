// The Account page of the account settings: the password inputs, their checks, and the change
// and the list's re-seal run through the workspace's hand-off.
#include "settings/settings.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include <openssl/crypto.h>

#include "dwen/i18n/text.hpp"
#include "settings/settings_texts.hpp"
#include "sign_in/sign_in_state.hpp"

namespace dwen::settings {

namespace {

using texts::q;
using texts::t;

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

}  // namespace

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

QString Settings::passwordElsewhere() const {
  return q(password_elsewhere(me_).value_or(std::string{}));
}

bool Settings::listUnsaved() const {
  return handoff_ && handoff_->pending(api_.server);
}

void Settings::empty_passwords() {
  wipe(current_);
  wipe(next_);
  wipe(again_);
}

void Settings::changePassword() {
  std::string current = secret_text(current_);
  std::string next = secret_text(next_);
  std::string again = secret_text(again_);
  auto check = password_check(current, next, again);
  OPENSSL_cleanse(again.data(), again.size());
  // The checks' result replaces the error line on every click, also while a change runs.
  error_ = check ? q(*check) : QString();
  if (check || busy_ || !handoff_) {
    OPENSSL_cleanse(current.data(), current.size());
    OPENSSL_cleanse(next.data(), next.size());
    emit stateChanged();
    return;
  }
  busy_ = true;
  notice_.clear();
  emit stateChanged();
  core::home::ChangeInput input;
  input.api = api_;
  input.email = me_.email.value_or(std::string{});
  input.current = std::move(current);
  input.next = std::move(next);
  input.user_id = me_.id;
  password_stop_ = std::make_shared<std::atomic<bool>>(false);
  input.stop = password_stop_;
  handoff_->set_home(handoff_->home_for(api_.server));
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
