// The sign-in view of one server, or of no server when it adds one: the card's state for QML,
// the six jobs on the I/O runtime (find the server, its icon, sign in or create the account, join
// with the home account, the password-reset mail, the account at a new home) and the events it
// hands to the app view. Every decision is sign_in_state's step function.
#pragma once

#include "sign_in/sign_in_state.hpp"

#include "dwen/core/home/home.hpp"
#include "dwen/core/home/move.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/core/keys/vault.hpp"

#include <QImage>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dwen::sign_in {

// A sign-in, an account creation or a join finished.
struct SignedInEvent {
  core::session::Session session;
  core::vault::Saved saved;
  std::optional<core::vault::Home> home;  // when this sign-in made the home account
  bool at_connect = false;                // the server signed in at was a Connect
};

// The account was made at a new home; the sessions made again through it, in order.
struct HomeMovedEvent {
  core::vault::Home home;
  std::vector<core::home::Opened> sessions;
  // What did not move: the first failure after the account was made, and the listed servers
  // that refused the move or could not be reached.
  std::optional<core::api::ApiError> failure;
  std::vector<core::home::Refused> refused;
};

// What the view reads of the app's stored accounts, when it is made and for every search.
struct Context {
  std::function<std::optional<core::vault::Home>()> home;
  std::function<std::vector<std::string>()> connects;
  // The stored sessions, read before each action (a server that claims the id of one of them is
  // refused, and a sign-in checks the stretching its session remembers).
  std::function<std::vector<Known>()> known;
  // What each server asked of each account's password at its last sign-in, kept beyond sign-out:
  // a sign-in refuses a weaker answer for the same account.
  std::function<std::vector<core::vault::KnownStretch>()> stretches = {};
  // Reads accounts.json afresh for each (for a view that stands alone).
  static Context from_file();
};

// The view's picture of stored sessions.
std::vector<Known> known_of(const std::vector<core::vault::Saved> &sessions);

// Where the view's events go; each is dropped while unset.
struct Handlers {
  std::function<void(SignedInEvent)> signed_in;
  std::function<void()> add_cancelled;
  std::function<void(HomeMovedEvent)> home_moved;
};

class SignIn : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("A sign-in view is made by the app view.")
  Q_PROPERTY(bool accountStep READ accountStep NOTIFY changed FINAL)
  Q_PROPERTY(bool busy READ busy NOTIFY changed FINAL)
  Q_PROPERTY(bool canStop READ canStop NOTIFY changed FINAL)
  Q_PROPERTY(bool creating READ creating NOTIFY changed FINAL)
  Q_PROPERTY(bool adding READ adding NOTIFY changed FINAL)
  Q_PROPERTY(QString error READ error NOTIFY changed FINAL)
  Q_PROPERTY(QString notice READ notice NOTIFY changed FINAL)
  Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed FINAL)
  Q_PROPERTY(QString leadLine READ leadLine NOTIFY changed FINAL)
  Q_PROPERTY(QString foundName READ foundName NOTIFY changed FINAL)
  Q_PROPERTY(QString foundAddress READ foundAddress NOTIFY changed FINAL)
  Q_PROPERTY(QImage icon READ icon NOTIFY changed FINAL)
  Q_PROPERTY(bool hasIcon READ hasIcon NOTIFY changed FINAL)
  Q_PROPERTY(bool showTabs READ showTabs NOTIFY changed FINAL)
  Q_PROPERTY(bool closedNotice READ closedNotice NOTIFY changed FINAL)
  Q_PROPERTY(bool showForgot READ showForgot NOTIFY changed FINAL)
  Q_PROPERTY(bool joinOffer READ joinOffer NOTIFY changed FINAL)
  Q_PROPERTY(QString joinLead READ joinLead NOTIFY changed FINAL)
  Q_PROPERTY(QString joinLabel READ joinLabel NOTIFY changed FINAL)
  Q_PROPERTY(QString serverText READ serverText WRITE setServerText NOTIFY changed FINAL)
  Q_PROPERTY(QString nameText READ nameText WRITE setNameText NOTIFY changed FINAL)
  Q_PROPERTY(QString emailText READ emailText WRITE setEmailText NOTIFY changed FINAL)
  Q_PROPERTY(QString passwordText READ passwordText WRITE setPasswordText NOTIFY changed FINAL)
  Q_PROPERTY(QString confirmText READ confirmText WRITE setConfirmText NOTIFY changed FINAL)

 public:
  // Given an address, the search starts at once; the error is shown while it runs.
  SignIn(std::optional<std::string> address, std::optional<std::string> error, bool adding,
         Context context, QObject *parent = nullptr);

  Handlers &handlers() { return handlers_; }
  const State &state() const { return state_; }
  // The notice line set by the view's maker after construction.
  void set_notice(std::optional<std::string> notice);
  // The move-home path: the home that moves, create mode and its notice.
  void start_new_home(core::vault::Home home);

  // Runs one action through the step function and starts what it asks for.
  void act(const Action &action);

  bool accountStep() const { return state_.found.has_value(); }
  bool busy() const { return state_.busy; }
  bool canStop() const { return can_stop(state_); }
  bool creating() const { return state_.creating; }
  bool adding() const { return state_.adding; }
  QString error() const;
  QString notice() const;
  QString primaryLabel() const;
  QString leadLine() const;
  QString foundName() const;
  QString foundAddress() const;
  QImage icon() const { return icon_; }
  bool hasIcon() const { return !icon_.isNull(); }
  bool showTabs() const;
  bool closedNotice() const;
  bool showForgot() const;
  bool joinOffer() const { return shows_join_offer(state_); }
  QString joinLead() const;
  QString joinLabel() const;
  QString serverText() const { return QString::fromStdString(state_.fields.server); }
  QString nameText() const { return QString::fromStdString(state_.fields.name); }
  QString emailText() const { return QString::fromStdString(state_.fields.email); }
  QString passwordText() const { return QString::fromStdString(state_.fields.password); }
  QString confirmText() const { return QString::fromStdString(state_.fields.confirm); }
  void setServerText(const QString &text);
  void setNameText(const QString &text);
  void setEmailText(const QString &text);
  void setPasswordText(const QString &text);
  void setConfirmText(const QString &text);

  // The element ids' operations.
  Q_INVOKABLE void submit() { act(action::Submit{}); }
  Q_INVOKABLE void useAnotherServer() { act(action::UseAnotherServer{}); }
  Q_INVOKABLE void cancel() { act(action::Cancel{}); }
  // "cancel-sign-in": stops the sign-in or new account under way.
  Q_INVOKABLE void stopSignIn() { act(action::StopSignIn{}); }
  Q_INVOKABLE void forgotPassword() { act(action::Forgot{}); }
  Q_INVOKABLE void joinWithHome() { act(action::Join{}); }
  Q_INVOKABLE void useOwnAccount() { act(action::UseOwnAccount{}); }
  Q_INVOKABLE void chooseMode(bool creating) { act(action::ChooseMode{creating}); }

 signals:
  void changed();

 private:
  void start(Job job);
  void emit_event(Emit emit);
  void set_field(std::string &field, const QString &text);

  State state_;
  Context context_;
  Handlers handlers_;
  QImage icon_;
  // The stop flag of the running sign-in or make-account job.
  std::shared_ptr<std::atomic<bool>> stop_;
  // The payloads of the last finished job, handed on with its event.
  std::optional<SignedInEvent> signed_in_;
  std::optional<HomeMovedEvent> home_moved_;
};

}  // namespace dwen::sign_in
