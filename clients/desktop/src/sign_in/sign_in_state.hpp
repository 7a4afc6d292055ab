// The sign-in view's decisions as plain data: its state, the actions a person or a finished job
// brings, and one step function that changes the state and names the job to start and the event
// to hand to the app view. The view-model (sign_in.hpp) runs the jobs and draws nothing of its
// own; everything a test needs to check lives here.
#pragma once

#include "dwen/core/api/records.hpp"
#include "dwen/core/keys/vault.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dwen::sign_in {

// The server found in the server step.
struct Found {
  std::string address;  // the base address of every later request of the view
  core::records::ServerInfo info;
  bool icon = false;  // its icon has arrived (the image itself is the view-model's)
};

// What the five inputs hold, exactly as typed.
struct Fields {
  std::string server;
  std::string name;
  std::string email;
  std::string password;
  std::string confirm;
};

// A server this person already holds: a stored session's address and server id, and what it
// remembers of its last sign-in with a password.
struct Known {
  std::string address;
  std::optional<std::string> server_id;
  std::optional<core::vault::Stretch> stretch;
};

struct State {
  std::optional<Found> found;
  std::optional<std::string> error;
  std::optional<std::string> notice;
  std::optional<core::vault::Home> home;      // the stored home account
  std::optional<core::vault::Home> new_home;  // the home that moves, on the move-home path
  std::vector<Known> known;                   // the stored sessions, as the view last read them
  // What each server asked of each account's password at its last sign-in here, kept beyond
  // sign-out, as the view last read it.
  std::vector<core::vault::KnownStretch> stretches;
  Fields fields;
  bool creating = false;
  bool busy = false;
  bool adding = false;
  bool address_given = false;
  bool own_account = false;
  // A sign-in or make-account job runs (the busy flag is also set).
  bool signing = false;
  // Counts the sign-in and make-account jobs started and stopped: a job's result applies only
  // while its number is the latest.
  std::uint64_t attempt = 0;
};

// ---- Actions ----------------------------------------------------------------------------------

namespace action {
struct Submit {};            // the primary button, or Enter in any input
struct FindServer {};        // the server step (also run at construction for a given address)
struct Join {};              // "join-as-home"
struct Forgot {};            // "forgot"
struct UseAnotherServer {};  // "change-server"
struct Cancel {};            // "cancel-add"
struct UseOwnAccount {};     // "own-account"
struct StopSignIn {};        // "cancel-sign-in", while a sign-in or a new account is under way
struct ChooseMode {
  bool creating = false;
};
// Results of the jobs: the error text, or none on success.
struct Found {
  std::optional<std::string> error;
  std::string address;
  core::records::ServerInfo info;
};
struct IconFetched {
  std::string address;  // the address the icon was fetched for
  bool decoded = false;
};
struct SignedIn {
  std::optional<std::string> error;
};
struct Joined {
  std::optional<std::string> error;
};
struct ResetAsked {
  std::optional<std::string> error;
};
struct HomeMade {
  std::optional<std::string> error;
};
}  // namespace action

using Action =
    std::variant<action::Submit, action::FindServer, action::Join, action::Forgot,
                 action::UseAnotherServer, action::Cancel, action::UseOwnAccount,
                 action::StopSignIn, action::ChooseMode, action::Found, action::IconFetched,
                 action::SignedIn, action::Joined, action::ResetAsked, action::HomeMade>;

// ---- Jobs -------------------------------------------------------------------------------------

namespace job {
struct None {};
struct Find {
  std::string text;  // what was typed, a handle reduced to its domain
};
struct Icon {
  std::string address;
  std::string icon_url;
};
struct SignIn {
  std::string address;
  std::string email;
  std::string password;
  std::string name;
  bool creating = false;
  bool at_connect = false;
  // What the stored session of this server remembers of its last sign-in: a weaker answer now
  // is refused.
  std::optional<core::vault::Stretch> before;
};
struct Join {
  core::vault::Home home;
  std::string address;
  // The id expected in its challenge: its pinned link's for a server reached through a Connect,
  // else the one its description gave.
  std::string server_id;
  std::string name;  // the server's display name, for a refusal that names it
};
struct Forgot {
  std::string address;
  std::string email;
};
struct CreateAtHome {
  core::vault::Home home;
  std::string address;
  std::string name;
  std::string email;
  std::string password;
};
}  // namespace job

using Job = std::variant<job::None, job::Find, job::Icon, job::SignIn, job::Join, job::Forgot,
                         job::CreateAtHome>;

// The event handed to the app view.
enum class Emit { None, SignedIn, AddCancelled, HomeMoved };

struct Outcome {
  Job job{};
  Emit event = Emit::None;
  // The running sign-in or make-account job is to stop (its stretching ends at the next look).
  bool stop = false;
};

// Whether the card offers to stop what runs: a sign-in or a new account under way.
bool can_stop(const State &state);

// Changes the state for one action; answers the job to start and the event to emit.
Outcome step(State &state, const Action &action);

// The join offer's predicate: a stored home, a found server that takes that home's accounts and
// is not that home itself.
bool offers_home_join(const State &state);

// The join offer the card shows: the predicate, no move in progress, no own account chosen.
bool shows_join_offer(const State &state);

// "Passwords need at least {n} characters." (n = 8, counted in scalars) or "Passwords do not
// match.", or none.
std::optional<std::string> check_new_password(std::string_view password, std::string_view again);

// The refusal of a found server that claims the id of a known one at another address: "This
// server says it is {name}, which you already use at {address}." (its display name and the
// other's address label), or none. Checked before a sign-in, a new account or a join.
std::optional<std::string> claimed_elsewhere_text(const State &state);

// The primary button's label for the state.
std::string primary_label(const State &state);

// The server step's lead line.
std::string server_lead_line(const State &state);

}  // namespace dwen::sign_in
