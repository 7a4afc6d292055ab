#include "sign_in/sign_in_state.hpp"

#include "shell/server_names.hpp"

#include "dwen/core/api/api.hpp"
#include "dwen/core/home/home.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "dwen/proto/record.hpp"

#include <algorithm>

namespace dwen::sign_in {

namespace {

constexpr std::size_t min_password = 8;

std::string trimmed(std::string_view text) {
  return std::string(i18n::trim_white_space(text));
}

template <class... F> struct Overloaded : F... {
  using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// The server step: what was typed (a full handle reduced to its domain) goes to the search.
Outcome find_server(State &state) {
  std::string text = trimmed(state.fields.server);
  if (text.starts_with('@')) {
    if (auto handle = proto::record::parse_handle(text)) {
      text = handle->domain;
    }
  }
  if (text.empty()) {
    state.error = i18n::t("Enter your server's address.");
    return {};
  }
  state.busy = true;
  state.error.reset();
  return {job::Find{std::move(text)}};
}

std::string display_name(const Found &found) {
  return server_names::server_display_name(found.info.name, found.address);
}

Outcome join_with_home(State &state) {
  if (!offers_home_join(state) || state.busy) {
    return {};
  }
  if (auto claimed = claimed_elsewhere_text(state)) {
    state.error = std::move(claimed);
    return {};
  }
  state.busy = true;
  state.error.reset();
  const Found &found = *state.found;
  return {job::Join{*state.home, found.address,
                    core::home::join_server_id(found.address, found.info.id), display_name(found)}};
}

std::optional<core::vault::Stretch> stretch_before(const State &state) {
  const std::string here = core::api::server_url(state.found->address);
  if (auto kept = core::vault::known_stretch(state.stretches, here, trimmed(state.fields.email))) {
    return kept;
  }
  for (const Known &known : state.known) {
    if (core::api::server_url(known.address) == here) {
      return known.stretch;
    }
  }
  return std::nullopt;
}

Outcome submit(State &state) {
  if (state.busy) {
    return {};
  }
  if (!state.found) {
    const std::string text = trimmed(state.fields.server);
    if (text.starts_with('@') && proto::record::parse_handle(text)) {
      state.fields.email = text;
    }
    return find_server(state);
  }
  if (shows_join_offer(state)) {
    return join_with_home(state);
  }
  const std::string email = trimmed(state.fields.email);
  const std::string &password = state.fields.password;
  const std::string name = trimmed(state.fields.name);
  std::optional<std::string> error;
  if (state.creating) {
    if (name.empty()) {
      error = i18n::t("Enter your full name.");
    } else if (email.empty()) {
      error = i18n::t("Enter your email.");
    } else {
      error = check_new_password(password, state.fields.confirm);
    }
  } else if (email.empty()) {
    error = i18n::t("Enter your email.");
  } else if (password.empty()) {
    error = i18n::t("Enter your password.");
  }
  if (!error) {
    error = claimed_elsewhere_text(state);
  }
  state.error = error;
  if (error) {
    return {};
  }
  const bool at_connect = state.found->info.kind == "connect";
  state.busy = true;
  state.signing = true;
  ++state.attempt;
  if (state.new_home) {
    return {job::CreateAtHome{*state.new_home, state.found->address, name, email, password}};
  }
  return {job::SignIn{state.found->address, email, password, name, state.creating, at_connect,
                      stretch_before(state)}};
}

Outcome forgot_password(State &state) {
  const std::string email = trimmed(state.fields.email);
  // A reset asked while another job runs would clear that job's busy flag when it answers
  // first, so it waits until the view is idle.
  if (!state.found || state.busy) {
    return {};
  }
  if (email.empty()) {
    state.error = i18n::t("Enter your email address first.");
    return {};
  }
  state.busy = true;
  state.error.reset();
  state.notice.reset();
  return {job::Forgot{state.found->address, email}};
}

Outcome found(State &state, const action::Found &result) {
  state.busy = false;
  if (result.error) {
    state.error = result.error;
    return {};
  }
  if (state.new_home && !(result.info.home && result.info.registration_open())) {
    state.error = i18n::t("That address does not take new accounts for people to move to.");
    return {};
  }
  state.creating = result.info.registration_open() && !state.address_given;
  state.found = Found{result.address, result.info, false};
  if (result.info.icon_url) {
    return {job::Icon{result.address, *result.info.icon_url}};
  }
  return {};
}

// The common tail of the sign-in, join and make-account results.
Outcome finished(State &state, const std::optional<std::string> &error, Emit success) {
  state.busy = false;
  state.signing = false;
  if (error) {
    state.error = error;
    return {};
  }
  return {job::None{}, success};
}

}  // namespace

std::optional<std::string> claimed_elsewhere_text(const State &state) {
  if (!state.found) {
    return std::nullopt;
  }
  const Found &found = *state.found;
  std::vector<core::home::Listed> held;
  for (const Known &known : state.known) {
    if (known.server_id) {
      held.push_back({*known.server_id, known.address});
    }
  }
  const std::string id = core::home::join_server_id(found.address, found.info.id);
  if (auto other = core::home::claimed_elsewhere(id, found.address, held)) {
    return core::home::text_claimed_elsewhere(display_name(found),
                                              server_names::server_address_label(other->address));
  }
  return std::nullopt;
}

bool can_stop(const State &state) {
  return state.busy && state.signing;
}

bool offers_home_join(const State &state) {
  if (!state.home || !state.found) {
    return false;
  }
  const auto &info = state.found->info;
  if (!info.accounts_from) {
    return false;
  }
  const auto &from = *info.accounts_from;
  const bool takes = from.policy == "any" ||
                     (from.policy == "list" && std::find(from.homes.begin(), from.homes.end(),
                                                         state.home->domain) != from.homes.end());
  if (!takes) {
    return false;
  }
  return !(info.home && info.home->domain == state.home->domain);
}

bool shows_join_offer(const State &state) {
  return offers_home_join(state) && !state.new_home && !state.own_account;
}

std::optional<std::string> check_new_password(std::string_view password, std::string_view again) {
  if (i18n::scalar_count(password) < min_password) {
    return i18n::fill_placeholders(i18n::t_plural("Passwords need at least {n} character.",
                                                  "Passwords need at least {n} characters.",
                                                  min_password),
                                   {{"n", "8"}});
  }
  if (password != again) {
    return i18n::t("Passwords do not match.");
  }
  return std::nullopt;
}

std::string primary_label(const State &state) {
  if (!state.found) {
    return i18n::t(state.busy ? "Finding the server\u2026" : "Continue");
  }
  if (state.creating) {
    return i18n::t(state.busy ? "Creating your account\u2026" : "Create account");
  }
  return i18n::t(state.busy ? "Signing in\u2026" : "Sign in");
}

std::string server_lead_line(const State &state) {
  if (state.new_home) {
    return i18n::t("Your new home's address: a Dwen server that takes new accounts, or a Dwen "
                   "Connect.");
  }
  if (state.adding) {
    return i18n::t("Add a server by its address or invite link.");
  }
  return i18n::t("Enter your server's address or invite link.");
}

Outcome step(State &state, const Action &action) {
  return std::visit(
      Overloaded{
          [&](const action::Submit &) { return submit(state); },
          [&](const action::FindServer &) { return find_server(state); },
          [&](const action::Join &) { return join_with_home(state); },
          [&](const action::Forgot &) { return forgot_password(state); },
          [&](const action::UseAnotherServer &) {
            state.found.reset();
            state.error.reset();
            state.own_account = false;
            return Outcome{};
          },
          [&](const action::Cancel &) { return Outcome{job::None{}, Emit::AddCancelled}; },
          [&](const action::StopSignIn &) {
            if (!can_stop(state)) {
              return Outcome{};
            }
            state.busy = false;
            state.signing = false;
            ++state.attempt;
            state.error.reset();
            Outcome out;
            out.stop = true;
            return out;
          },
          [&](const action::UseOwnAccount &) {
            state.own_account = true;
            state.error.reset();
            return Outcome{};
          },
          [&](const action::ChooseMode &mode) {
            state.creating = mode.creating;
            state.error.reset();
            return Outcome{};
          },
          [&](const action::Found &result) { return found(state, result); },
          [&](const action::IconFetched &icon) {
            if (state.found && state.found->address == icon.address && icon.decoded) {
              state.found->icon = true;
            }
            return Outcome{};
          },
          [&](const action::SignedIn &result) {
            return finished(state, result.error, Emit::SignedIn);
          },
          [&](const action::Joined &result) {
            return finished(state, result.error, Emit::SignedIn);
          },
          [&](const action::ResetAsked &result) {
            state.busy = false;
            if (result.error) {
              state.error = result.error;
            } else {
              state.notice = i18n::t("If that address has an account here, a link to set a new "
                                     "password is on its way.");
            }
            return Outcome{};
          },
          [&](const action::HomeMade &result) {
            return finished(state, result.error, Emit::HomeMoved);
          },
      },
      action);
}

}  // namespace dwen::sign_in
