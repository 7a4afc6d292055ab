// The Security code dialog: the code shared with one other person, what is known about their
// keys, and "Mark as verified", which records only the code that was shown (the key version it
// was made from goes with it to the verify job).
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/dialog.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/core/keys/trust.hpp"

namespace dwen::security_dialog {

using core::trust::MemberTrust;

enum class StateLine { None, Changed, Verified, Renewed };

// The first that holds: changed, verified, renewed; else none.
StateLine state_line(const MemberTrust &trust);
// The line's text with the person's name, empty for none.
std::string state_text(StateLine line, const std::string &name);
// "Mark as verified" is offered unless the code is verified and the keys did not change.
bool offers_verify(const MemberTrust &trust);
// The groups in rows of four; the last row holds the rest.
std::vector<std::vector<std::string>> code_rows(const std::vector<std::string> &code);

// The texts that stand for the signed-in person and for the other person: the record's
// account when it has one, else the id in decimal (also for a person the workspace lacks).
std::pair<std::string, std::string>
trust_ids(const core::records::User &me, const std::map<std::int64_t, core::records::User> &users,
          std::int64_t user_id);
// The person's display name as it is (even empty), or "this person" for someone unknown.
std::string display_name(const std::map<std::int64_t, core::records::User> &users,
                         std::int64_t user_id);

class SecurityCode : public dwen::dialog::Dialog {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name CONSTANT FINAL)
  Q_PROPERTY(bool hasCode READ hasCode NOTIFY stateChanged FINAL)
  Q_PROPERTY(QString stateKind READ stateKind NOTIFY stateChanged FINAL)
  Q_PROPERTY(QString stateText READ stateText NOTIFY stateChanged FINAL)
  Q_PROPERTY(QVariantList codeRows READ codeRows NOTIFY stateChanged FINAL)
  Q_PROPERTY(bool showVerify READ showVerify NOTIFY stateChanged FINAL)

 public:
  explicit SecurityCode(QObject *parent = nullptr) : Dialog(parent) {}
  // Opens the dialog and starts making the code.
  SecurityCode(core::keyring::Shared keyring, const core::records::User &me,
               const std::map<std::int64_t, core::records::User> &users, std::int64_t user_id,
               QObject *parent = nullptr);

  QString name() const { return QString::fromStdString(name_); }
  bool hasCode() const { return trust_.has_value(); }
  QString stateKind() const;
  QString stateText() const;
  QVariantList codeRows() const;
  bool showVerify() const { return trust_ && offers_verify(*trust_); }
  const std::optional<MemberTrust> &trust() const { return trust_; }

  // "Mark as verified": the shown groups and their key version, once however often clicked.
  Q_INVOKABLE void verify();

 private:
  void on_code(core::api::Result<MemberTrust> result);
  void on_verified(core::api::Result<MemberTrust> result);

  core::keyring::Shared keyring_;
  std::string name_;
  std::string my_id_;
  std::string their_id_;
  std::int64_t user_id_ = 0;
  std::optional<MemberTrust> trust_;
};

}  // namespace dwen::security_dialog
