/*
 * Loads a person's security code with its trust marks, turns them into text and rows for QML, and
 * records that the code was compared. The constructor works out both ids and starts the load at
 * once; until on_code has stored a result in trust_, stateKind, stateText and codeRows are empty
 * and verify does nothing. verify sends the code on show, and on_verified either takes the new
 * marks or loads them again. busy_ stays set through that second load.
 */
#include "dialogs/security_dialog.hpp"

#include <QStringList>

#include "dwen/i18n/i18n.hpp"
#include "shell/io.hpp"

namespace dwen::security_dialog {

// The first mark found wins, so the order of the checks is a ranking: someone both verified and
// changed gets the warning, not the line saying that the code matched.
StateLine state_line(const MemberTrust &trust) {
  if (trust.changed) {
    return StateLine::Changed;
  }
  if (trust.verified) {
    return StateLine::Verified;
  }
  if (trust.renewed) {
    return StateLine::Renewed;
  }
  return StateLine::None;
}

std::string state_text(StateLine line, const std::string &name) {
  std::string text;
  switch (line) {
  case StateLine::Changed:
    text = i18n::t("{name}'s keys changed in a way that is not expected. Compare this code with "
                   "them before trusting new messages.");
    break;
  case StateLine::Verified:
    text = i18n::t("You and {name} compared this code and it matched.");
    break;
  case StateLine::Renewed:
    text = i18n::t("{name}'s security code changed, usually because their password was reset.");
    break;
  case StateLine::None:
    return {};
  }
  // The name is filled in after i18n::t, so the text looked up is the same for every person.
  return i18n::fill_placeholders(text, {{"name", name}});
}

// Nothing is offered only when the person is verified and the keys are unchanged. A changed mark
// brings the offer back even if verified is still set; renewed plays no part.
bool offers_verify(const MemberTrust &trust) {
  return !trust.verified || trust.changed;
}

std::vector<std::vector<std::string>> code_rows(const std::vector<std::string> &code) {
  std::vector<std::vector<std::string>> rows;
  // Ten groups give rows of 4, 4 and 2: i runs 0, 4, 8 and the last end is min(12, 10) = 10.
  // Without that cap the iterator would go past the end of the vector, which is undefined. An
  // empty code gives no rows.
  for (std::size_t i = 0; i < code.size(); i += 4) {
    rows.emplace_back(code.begin() + static_cast<std::ptrdiff_t>(i),
                      code.begin() + static_cast<std::ptrdiff_t>(std::min(i + 4, code.size())));
  }
  return rows;
}

std::pair<std::string, std::string>
trust_ids(const core::records::User &me, const std::map<std::int64_t, core::records::User> &users,
          std::int64_t user_id) {
  const auto it = users.find(user_id);
  // Stands in for a person missing from `users`: a default record with only the id set, so that
  // party_id still has something to work on.
  core::records::User other;
  other.id = user_id;
  return {core::trust::party_id(me), core::trust::party_id(it != users.end() ? it->second : other)};
}

std::string display_name(const std::map<std::int64_t, core::records::User> &users,
                         std::int64_t user_id) {
  const auto it = users.find(user_id);
  return it != users.end() ? it->second.display_name : i18n::t("this person");
}

SecurityCode::SecurityCode(core::keyring::Shared keyring, const core::records::User &me,
                           const std::map<std::int64_t, core::records::User> &users,
                           std::int64_t user_id, QObject *parent)
    : Dialog(parent), keyring_(std::move(keyring)), name_(display_name(users, user_id)),
      user_id_(user_id) {
  // The ids are set before the load because it is given them, and they are kept since verify and
  // the reload use the same pair.
  std::tie(my_id_, their_id_) = trust_ids(me, users, user_id);
  io::run_io(this, core::trust::member_trust(keyring_, my_id_, their_id_, user_id_),
             [this](core::api::Result<MemberTrust> result) { on_code(std::move(result)); });
}

QString SecurityCode::stateKind() const {
  if (!trust_) {
    return {};
  }
  switch (state_line(*trust_)) {
  case StateLine::Changed:
    return QStringLiteral("changed");
  case StateLine::Verified:
    return QStringLiteral("verified");
  case StateLine::Renewed:
    return QStringLiteral("renewed");
  case StateLine::None:
    break;
  }
  return {};
}

QString SecurityCode::stateText() const {
  return trust_ ? QString::fromStdString(state_text(state_line(*trust_), name_)) : QString();
}

QVariantList SecurityCode::codeRows() const {
  QVariantList out;
  if (!trust_) {
    return out;
  }
  for (const auto &row : code_rows(trust_->code)) {
    QStringList groups;
    for (const auto &group : row) {
      groups.push_back(QString::fromStdString(group));
    }
    out.push_back(groups);
  }
  return out;
}

void SecurityCode::on_code(core::api::Result<MemberTrust> result) {
  if (result) {
    trust_ = std::move(*result);
  } else {
    // trust_ is still empty here, so after a failed first load the dialog has only the error to
    // show and verify stays without effect.
    error_ = QString::fromStdString(i18n::fill_placeholders(
        i18n::t("Could not make the code: {error}"), {{"error", result.error().message}}));
  }
  emit stateChanged();
}

void SecurityCode::verify() {
  if (!trust_ || busy_) {
    return;
  }
  busy_ = true;
  emit stateChanged();
  // The code and key version are the ones held since the last load, not fetched anew, so the
  // confirmation covers exactly what the two people compared.
  io::run_io(this,
             core::trust::verify_member(keyring_, trust_->code, trust_->key_version, my_id_,
                                        their_id_, user_id_),
             [this](core::api::Result<MemberTrust> result) { on_verified(std::move(result)); });
}

void SecurityCode::on_verified(core::api::Result<MemberTrust> result) {
  if (result) {
    busy_ = false;
    trust_ = std::move(*result);
    emit stateChanged();
    return;
  }
  // The code may have changed under the shown one (the verify refuses it then): make it again
  // from the person's newest keys, so that the dialog shows what can be compared and verified.
  // The button stays inert until then; a failure to make it keeps what is shown.
  error_ = QString::fromStdString(result.error().message);
  // Emitted before the new load starts, so that the error is visible while it runs.
  emit stateChanged();
  io::run_io(this, core::trust::member_trust(keyring_, my_id_, their_id_, user_id_),
             [this](core::api::Result<MemberTrust> fresh) {
               // Cleared on success and failure alike, or a failed reload would leave verify
               // blocked for good. The reload's own error is not shown; error_ keeps the one from
               // the verify.
               busy_ = false;
               if (fresh) {
                 trust_ = std::move(*fresh);
               }
               emit stateChanged();
             });
}

}  // namespace dwen::security_dialog
