/*
 * Runs the sign-in card: finding a server, signing in or registering, joining through a home,
 * asking for a password reset and making an account at a new home. User steps and job results both
 * go through act(), which lets step() change the state, starts the job that comes back, emits
 * changed() and hands out the event last. Jobs are coroutines working on their own inputs, and
 * their callbacks turn a result into the next action. A finished session or moved home is stored
 * in a member before that action, because emit_event() takes it from there. The getters derive the
 * card's texts and visibility from the same state.
 */
#include "sign_in/sign_in.hpp"

#include "shell/server_names.hpp"
#include "shell/device.hpp"
#include "shell/io.hpp"

#include "dwen/core/api/api.hpp"
#include "dwen/core/home/move.hpp"
#include "dwen/core/reach/resolve.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

#include <QCoreApplication>

#include <boost/json/object.hpp>

namespace dwen::sign_in {

namespace {

namespace asio = boost::asio;
namespace api = core::api;

// Joins several lambdas into one callable for std::visit. A job type that none of them accepts is
// then a compile error, so a new job cannot be forgotten in start().
template <class... F> struct Overloaded : F... {
  using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

QString text_of(const std::optional<std::string> &text) {
  return text ? QString::fromStdString(*text) : QString();
}

// A line that may hold a server's words (its errors, its name), bounded before the card shows it.
QString shown_of(const std::optional<std::string> &text, bool wraps) {
  return text ? QString::fromStdString(i18n::bound_text(*text, i18n::shown_text_limit, wraps))
              : QString();
}

std::optional<std::string> error_of(const api::ApiError &error) {
  return error.message;
}

// ---- The jobs: each owns copies of its inputs and never touches the view ----------------------

asio::awaitable<QImage> icon_task(api::ApiCtx ctx, std::string icon_url) {
  auto bytes = co_await api::get_bytes(std::move(ctx), std::move(icon_url));
  if (!bytes) {
    // An icon that cannot be fetched is no error for the person: the null image tells the callback
    // in start() that there is none.
    co_return QImage();
  }
  co_return server_names::decode_icon(*bytes);
}

asio::awaitable<api::Result<core::session::SignedIn>> sign_in_task(job::SignIn job,
                                                                   core::session::StopFlag stop) {
  const std::string device = device::device_name();
  // Registering and signing in share one job and one result type, so the callback need not tell
  // them apart. Only signing in passes job.before, and only registering passes the name.
  if (job.creating) {
    co_return co_await core::session::register_account(job.address, job.name, job.email,
                                                       job.password, device, std::move(stop));
  }
  co_return co_await core::session::sign_in(job.address, job.email, job.password, device,
                                            std::move(stop), job.before);
}

asio::awaitable<api::Result<core::home::Opened>> join_task(job::Join job) {
  const std::string device = device::device_name();
  // The home's list holds the servers joined on other devices too: one of them at another
  // address with the id this server claims means this one is not that server. A list that cannot
  // be read leaves the check to the stored sessions the view made before the job.
  auto read = core::home::list_home_servers(job.home);
  auto listed = co_await std::move(read);
  if (listed) {
    // Checked before the passport is presented: if the list has this server_id at one address and
    // the person is joining another that claims the same id, the job ends here with an error
    // naming the listed address.
    if (auto other = core::home::claimed_elsewhere(job.server_id, job.address, *listed)) {
      co_return std::unexpected(
          api::ApiError{core::home::text_claimed_elsewhere(
                            job.name, server_names::server_address_label(other->address)),
                        std::nullopt});
    }
  }
  co_return co_await core::home::present_passport(job.home, job.address, device, std::nullopt,
                                                  job.server_id);
}

asio::awaitable<api::Result<void>> forgot_task(job::Forgot job) {
  auto ctx = api::connect(job.address, std::nullopt);
  boost::json::object body;
  body["email"] = job.email;
  co_return co_await api::send_checked(std::move(ctx), api::Method::Post, "/api/v1/auth/forgot",
                                       boost::json::value(std::move(body)));
}

asio::awaitable<api::Result<core::home::Moved>> create_at_home_task(job::CreateAtHome job,
                                                                    core::session::StopFlag stop) {
  const std::string device = device::device_name();
  co_return co_await core::home::register_at_home(job.home, job.address, job.name, job.email,
                                                  job.password, device, std::move(stop));
}

// Ends a session that a stopped sign-in made after all, in the background.
void end_unused(api::ApiCtx ctx) {
  // Bound to the application object rather than to the view, which may be gone before the server
  // answers. The result is dropped because nobody is left to show it to.
  io::run_io(qApp, core::session::sign_out(std::move(ctx)), [](api::Result<void>) {});
}

}  // namespace

// Keeps only the address, the id and the stretch of each saved session, in the same order and
// without merging duplicates; the session's other data does not enter the card's state.
std::vector<Known> known_of(const std::vector<core::vault::Saved> &sessions) {
  std::vector<Known> out;
  out.reserve(sessions.size());
  for (const auto &saved : sessions) {
    out.push_back(Known{saved.server, saved.server_id, saved.stretch});
  }
  return out;
}

// Each function loads the accounts again when it is called, so a view that stays open sees
// sessions saved after it was made. The functions are given by position: home, connects, known,
// stretches.
Context Context::from_file() {
  return Context{[] { return core::vault::load_accounts().home; },
                 [] { return core::vault::load_accounts().connects; },
                 [] { return known_of(core::vault::load_accounts().sessions); },
                 [] { return core::vault::load_accounts().stretches; }};
}

SignIn::SignIn(std::optional<std::string> address, std::optional<std::string> error, bool adding,
               Context context, QObject *parent)
    : QObject(parent), context_(std::move(context)) {
  // Any function of the context may be empty; the matching part of the state then keeps its
  // default. The home is read here once, while act() reads the known servers and stretches again
  // for each action.
  if (context_.home) {
    state_.home = context_.home();
  }
  state_.adding = adding;
  state_.address_given = address.has_value();
  if (address) {
    state_.fields.server = *address;
    // A given address is looked up at once, as if the person had entered it and asked for it. The
    // home and the two flags are set before this, so step() already sees them.
    act(action::FindServer{});
  }
  // Set after the lookup has started, so the step for FindServer has already run and cannot
  // replace it. No changed() is needed, as nothing can be connected during construction.
  if (error) {
    state_.error = std::move(error);
  }
}

void SignIn::set_notice(std::optional<std::string> notice) {
  state_.notice = std::move(notice);
  emit changed();
}

// Changes the state directly instead of through step(), so it has to emit changed() itself. While
// new_home is set, showTabs() is false even on a server with open registration.
void SignIn::start_new_home(core::vault::Home home) {
  state_.new_home = std::move(home);
  state_.creating = true;
  state_.notice = i18n::t("Make your account at the new home. Your keys, your security code and "
                          "your list of servers come with it.");
  emit changed();
}

// The single way in for actions, from the person and from finished jobs alike. The order below
// matters: fresh inputs, step, stop the old job, start the new one, tell the view, and only then
// the event.
void SignIn::act(const Action &action) {
  if (context_.known) {
    state_.known = context_.known();
  }
  if (context_.stretches) {
    state_.stretches = context_.stretches();
  }
  Outcome outcome = step(state_, action);
  // Runs before changed(), so the view never redraws with the picture of a server that is no
  // longer the found one.
  if (!state_.found || !state_.found->icon) {
    icon_ = QImage();
  }
  // Must come before start(), which may put a new flag in stop_: the other way round, the new job
  // would be stopped and the old one would run on. The old job holds its own share of the flag and
  // still sees it after the reset.
  if (outcome.stop && stop_) {
    stop_->store(true);
    stop_.reset();
  }
  start(std::move(outcome.job));
  emit changed();
  // Last, because a handler may release this view; no member is touched after it.
  emit_event(outcome.event);
}

void SignIn::emit_event(Emit event) {
  switch (event) {
  case Emit::None:
    break;
  case Emit::SignedIn:
    if (signed_in_ && handlers_.signed_in) {
      // The payload leaves the member before the handler runs, so it is handed out at most once
      // and nothing of this object is needed once the handler returns.
      auto payload = std::move(*signed_in_);
      signed_in_.reset();
      handlers_.signed_in(std::move(payload));
    }
    break;
  case Emit::AddCancelled:
    if (handlers_.add_cancelled) {
      handlers_.add_cancelled();
    }
    break;
  case Emit::HomeMoved:
    if (home_moved_ && handlers_.home_moved) {
      auto payload = std::move(*home_moved_);
      home_moved_.reset();
      handlers_.home_moved(std::move(payload));
    }
    break;
  }
}

// The visitors take the job by non-const reference so that they can move its strings, passwords
// included, into the coroutine instead of copying them.
void SignIn::start(Job job) {
  std::visit(
      Overloaded{
          [](job::None &) {},
          [this](job::Find &find) {
            // Read at each lookup rather than kept, so the list holds the connect addresses saved
            // by then.
            std::vector<std::string> saved =
                context_.connects ? context_.connects() : std::vector<std::string>{};
            io::run_io(
                this,
                core::reach::reach_input(std::move(find.text), core::reach::connect_list(saved)),
                [this](api::Result<core::reach::ResolvedServer> result) {
                  action::Found found;
                  if (result) {
                    found.address = std::move(result->address);
                    found.info = std::move(result->info);
                  } else {
                    found.error = error_of(result.error());
                  }
                  act(found);
                });
          },
          [this](job::Icon &icon) {
            auto ctx = api::connect(icon.address, std::nullopt);
            io::run_io(this, icon_task(std::move(ctx), icon.icon_url),
                       [this, address = icon.address](QImage image) {
                         // The person may have gone on to another server while the icon was
                         // loading. If the icon of a.example arrives when b.example is the found
                         // one, the image is dropped and step() is told false for a.example.
                         const bool current = state_.found && state_.found->address == address;
                         if (current && !image.isNull()) {
                           icon_ = std::move(image);
                         }
                         // Comes after icon_ is set: act() clears the image again unless the found
                         // server is marked as having an icon once the step has run.
                         act(action::IconFetched{address, current && !icon_.isNull()});
                       });
          },
          [this](job::SignIn &job) {
            // Taken out before the job is moved into the coroutine, since the callback still needs
            // it.
            const bool at_connect = job.at_connect;
            // A fresh flag for each attempt: one that was set for a stopped attempt stays with
            // that job and cannot stop this one.
            stop_ = std::make_shared<std::atomic<bool>>(false);
            io::run_io(this, sign_in_task(std::move(job), stop_),
                       [this, at_connect,
                        attempt = state_.attempt](api::Result<core::session::SignedIn> result) {
                         // The attempt number is captured at the start and compared at the end. A
                         // job started as attempt 3 that ends when the state is at 4 has been
                         // overtaken, and neither its error nor its session may reach the card.
                         if (attempt != state_.attempt) {
                           // Stopped by the person: a session the server made meanwhile is
                           // ended there rather than kept.
                           if (result) {
                             end_unused(result->session.api);
                           }
                           return;
                         }
                         if (!result) {
                           act(action::SignedIn{error_of(result.error())});
                           return;
                         }
                         // Stored before act(): the SignedIn event finds its payload here, and
                         // without one emit_event() calls no handler.
                         signed_in_ =
                             SignedInEvent{std::move(result->session), std::move(result->saved),
                                           std::move(result->home), at_connect};
                         act(action::SignedIn{});
                       });
          },
          [this](job::Join &job) {
            io::run_io(this, join_task(std::move(job)),
                       [this](api::Result<core::home::Opened> result) {
                         if (!result) {
                           act(action::Joined{error_of(result.error())});
                           return;
                         }
                         // Joining gives only a session and its saved form. There is no home to
                         // hand on, and the sign-in was not made at a connect server, hence the
                         // empty home and false.
                         signed_in_ = SignedInEvent{std::move(result->first),
                                                    std::move(result->second), std::nullopt, false};
                         act(action::Joined{});
                       });
          },
          [this](job::Forgot &job) {
            io::run_io(this, forgot_task(std::move(job)), [this](api::Result<void> result) {
              // An empty error is how the action reports success.
              act(action::ResetAsked{result ? std::nullopt : error_of(result.error())});
            });
          },
          [this](job::CreateAtHome &job) {
            stop_ = std::make_shared<std::atomic<bool>>(false);
            io::run_io(this, create_at_home_task(std::move(job), stop_),
                       [this, attempt = state_.attempt](api::Result<core::home::Moved> result) {
                         if (attempt != state_.attempt) {
                           return;  // stopped by the person
                         }
                         if (!result) {
                           act(action::HomeMade{error_of(result.error())});
                           return;
                         }
                         // The account exists at the new home even when a later step failed:
                         // the home is handed on with what did not move, for the app to show
                         // (this view is released once the event is out).
                         home_moved_ =
                             HomeMovedEvent{std::move(result->home), std::move(result->sessions),
                                            std::move(result->failure), std::move(result->refused)};
                         act(action::HomeMade{});
                       });
          },
      },
      job);
}

QString SignIn::error() const {
  return shown_of(state_.error, true);
}

QString SignIn::notice() const {
  return text_of(state_.notice);
}

QString SignIn::primaryLabel() const {
  return QString::fromStdString(primary_label(state_));
}

// Three cases: no server found yet gives the line from server_lead_line(), a connect server gives
// a sentence with its address label, and any other server gives the label alone.
QString SignIn::leadLine() const {
  if (!state_.found) {
    return QString::fromStdString(server_lead_line(state_));
  }
  const std::string label = server_names::server_address_label(state_.found->address);
  if (state_.found->info.kind == "connect") {
    return QString::fromStdString(i18n::fill_placeholders(
        i18n::t("Your Dwen account at {host}: sign in once, and join servers with it."),
        {{"host", label}}));
  }
  return QString::fromStdString(label);
}

QString SignIn::foundName() const {
  if (!state_.found) {
    return {};
  }
  // The name comes from the server, so it is bounded and kept from wrapping, unlike error(), which
  // may wrap.
  return shown_of(server_names::server_display_name(state_.found->info.name, state_.found->address),
                  false);
}

QString SignIn::foundAddress() const {
  return state_.found ? QString::fromStdString(state_.found->address) : QString();
}

bool SignIn::showTabs() const {
  return state_.found && state_.found->info.registration == "open" && !state_.new_home;
}

// Not simply the opposite of showTabs(): "open" gives no notice, an empty registration gives
// neither tabs nor notice, and any other value gives the notice.
bool SignIn::closedNotice() const {
  return state_.found && !state_.found->info.registration.empty() &&
         state_.found->info.registration != "open";
}

bool SignIn::showForgot() const {
  return state_.found && state_.found->info.kind == "connect" && !state_.creating;
}

QString SignIn::joinLead() const {
  if (!state_.home) {
    return {};
  }
  return QString::fromStdString(i18n::fill_placeholders(
      i18n::t("This server takes accounts from {home}."), {{"home", state_.home->domain}}));
}

QString SignIn::joinLabel() const {
  // Asked before the home, so the label shows progress while a job runs.
  if (state_.busy) {
    return QString::fromStdString(i18n::t("Joining\u2026"));
  }
  if (!state_.home) {
    return {};
  }
  return QString::fromStdString(
      i18n::fill_placeholders(i18n::t("Join as {handle}"), {{"handle", state_.home->handle}}));
}

void SignIn::set_field(std::string &field, const QString &text) {
  std::string value = text.toStdString();
  // Setting the same text again emits nothing, which keeps a field bound both ways from triggering
  // itself in a loop. Typing runs no step and starts no job; it only makes the view read the
  // derived values again.
  if (value != field) {
    field = std::move(value);
    emit changed();
  }
}

void SignIn::setServerText(const QString &text) {
  set_field(state_.fields.server, text);
}
void SignIn::setNameText(const QString &text) {
  set_field(state_.fields.name, text);
}
void SignIn::setEmailText(const QString &text) {
  set_field(state_.fields.email, text);
}
void SignIn::setPasswordText(const QString &text) {
  set_field(state_.fields.password, text);
}
void SignIn::setConfirmText(const QString &text) {
  set_field(state_.fields.confirm, text);
}

}  // namespace dwen::sign_in
