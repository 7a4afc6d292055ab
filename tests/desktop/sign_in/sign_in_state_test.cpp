// The sign-in view's step function as one table: a state, an action, and the state, job and
// texts that follow.
#include "sign_in/sign_in_state.hpp"

#include <gtest/gtest.h>

#include "dwen/proto/codec.hpp"

#include <functional>
#include <vector>
#include <string>

// Each row names only the outcomes it is about; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace dwen::sign_in {
namespace {

using core::records::AccountsFrom;
using core::records::HomeInfo;
using core::records::ServerInfo;

// The enumerators stand in the order of the Job variant's alternatives, because kind_of casts the
// variant's index straight to this type. Adding or moving an alternative in Job means doing the
// same here, or rows will be compared with the wrong kind.
enum class JobKind { None, Find, Icon, SignIn, Join, Forgot, CreateAtHome };

// Index 0 is the alternative for no job, so an outcome that starts nothing reads as None.
JobKind kind_of(const Job &job) {
  return JobKind(job.index());
}

// The id "srv-lake" and the name "Lakeside" are relied on further down: the refusal rows store the
// same id under another address, and the expected message quotes the name.
ServerInfo server(std::string registration = "open", std::string kind = {}) {
  ServerInfo info;
  info.name = "Lakeside";
  info.id = "srv-lake";
  info.kind = std::move(kind);
  info.registration = std::move(registration);
  return info;
}

// The domain is moved from last, since the server address and the handle are built from it first.
core::vault::Home home_at(std::string domain) {
  core::vault::Home home;
  home.server = "https://" + domain;
  home.handle = "@ada@" + domain;
  home.domain = std::move(domain);
  return home;
}

// A found server in sign-in mode with the form filled.
State signing_in(ServerInfo info = server()) {
  // The spaces around the email and the password are deliberate: the email must be trimmed before
  // it goes into a job, while the password must keep its spaces.
  State state;
  state.found = Found{"https://lake.example", std::move(info), false};
  state.fields.email = "  ada@example.com ";
  state.fields.password = " secret pw ";
  return state;
}

// With the defaults both entries are equal and exactly eight characters long, the shortest length
// accepted, so a row can break one rule at a time and know which check answered.
State creating(std::string password = "12345678", std::string again = "12345678") {
  State state = signing_in();
  state.creating = true;
  state.fields.name = " Ada Lovelace ";
  state.fields.password = std::move(password);
  state.fields.confirm = std::move(again);
  return state;
}

// The person's home is fixed at home.example. Passing that same domain as own_home makes the found
// server the home itself, in which case no join is offered, even under the policy "any".
State with_join_offer(AccountsFrom from, std::optional<std::string> own_home = std::nullopt) {
  ServerInfo info = server();
  info.accounts_from = std::move(from);
  if (own_home) {
    info.home = HomeInfo{*own_home, "key", true};
  }
  State state = signing_in(std::move(info));
  state.home = home_at("home.example");
  return state;
}

// Two kinds of optional live here. An unset error or notice is itself an expectation, that the
// state holds none, while an unset creating, found or email means the row does not check that
// value.
struct Expect {
  JobKind job = JobKind::None;
  Emit event = Emit::None;
  std::optional<std::string> error;
  std::optional<std::string> notice;
  // Compared in every row, so a row that leaves it out demands that the form is free after the
  // step.
  bool busy = false;
  std::optional<bool> creating;
  std::optional<bool> found;
  std::optional<std::string> email;
};

// The state is a function so that its row builds a fresh one when the test runs; step changes the
// state it is given.
struct Case {
  const char *name;
  std::function<State()> state;
  Action action;
  Expect expect;
};

// Defined before the table because variables in one source file are initialised from top to
// bottom, and the rows copy this text while the table is being built.
const std::string passwords_short = "Passwords need at least 8 characters.";

const Case cases[] = {
    // ---- The server step
    {"empty server field",
     [] { return State{}; },
     action::Submit{},
     {.error = "Enter your server's address.", .found = false}},
    {"address searched",
     [] {
       // The old error must be gone once the search starts: the row expects no error, which the
       // table compares as strictly as a text.
       State s;
       s.fields.server = "  lake.example ";
       s.error = "old";
       return s;
     },
     action::Submit{},
     {.job = JobKind::Find, .busy = true}},
    {"full handle fills the email and searches its domain",
     [] {
       // Submitting a full handle has two effects: the handle replaces whatever the email field
       // held, and the search uses just the part after the second @.
       State s;
       s.fields.server = " @ada@lake.example ";
       s.fields.email = "other@x";
       return s;
     },
     action::Submit{},
     {.job = JobKind::Find, .busy = true, .email = "@ada@lake.example"}},
    {"a text with @ that is no handle is searched as typed, email untouched",
     [] {
       State s;
       s.fields.server = "@not a handle";
       s.fields.email = "kept";
       return s;
     },
     action::Submit{},
     {.job = JobKind::Find, .busy = true, .email = "kept"}},
    {"the server step run at construction never fills the email",
     [] {
       // The text is the same kind of handle as in the Submit row above, but this action leaves
       // the email empty. Filling the email belongs to Submit, not to the search.
       State s;
       s.fields.server = "@ada@lake.example";
       return s;
     },
     action::FindServer{},
     {.job = JobKind::Find, .busy = true, .email = ""}},
    {"submit while busy does nothing",
     [] {
       // The form is filled in correctly, so the busy flag is the one thing that can hold the job
       // back.
       State s = signing_in();
       s.busy = true;
       return s;
     },
     action::Submit{},
     {.busy = true}},
    {"found an open server: create mode and the icon fetched",
     [] {
       // A successful search clears busy but leaves the error alone. The icon job that follows
       // does not set busy again, so the form can be used while the picture loads.
       State s;
       s.busy = true;
       s.error = "kept while searching";
       return s;
     },
     action::Found{std::nullopt, "https://lake.example",
                   [] {
                     ServerInfo i = server();
                     i.icon_url = "/icon.png";
                     return i;
                   }()},
     {.job = JobKind::Icon, .error = "kept while searching", .creating = true, .found = true}},
    {"found a known server: sign-in mode",
     [] {
       // The server takes new accounts here too, yet address_given wins over open registration and
       // the form starts in sign-in mode.
       State s;
       s.address_given = true;
       s.busy = true;
       return s;
     },
     action::Found{std::nullopt, "https://lake.example", server()},
     {.creating = false, .found = true}},
    {"found a closed server: sign-in mode",
     [] {
       State s;
       s.busy = true;
       return s;
     },
     action::Found{std::nullopt, "https://lake.example", server("closed")},
     {.creating = false, .found = true}},
    {"search failed",
     [] {
       State s;
       s.busy = true;
       return s;
     },
     action::Found{"That is not a server address.", {}, {}},
     {.error = "That is not a server address.", .found = false}},
    {"move-home path refuses a server that takes no new accounts",
     [] {
       // Open registration is not enough when an account is being moved: this server's kind is
       // empty, and it is refused. The found server is not kept, so the person stays at the
       // address step.
       State s;
       s.busy = true;
       s.new_home = home_at("old.example");
       return s;
     },
     action::Found{std::nullopt, "https://lake.example", server()},
     {.error = "That address does not take new accounts for people to move to.", .found = false}},

    // ---- The form's checks
    {"sign in: empty email",
     [] {
       // Blank text counts as empty, because the check looks at the trimmed email.
       State s = signing_in();
       s.fields.email = "   ";
       return s;
     },
     action::Submit{},
     {.error = "Enter your email."}},
    {"sign in: empty password",
     [] {
       State s = signing_in();
       s.fields.password = "";
       return s;
     },
     action::Submit{},
     {.error = "Enter your password."}},
    {"sign in: starts the job and clears the error",
     [] {
       State s = signing_in();
       s.error = "old";
       return s;
     },
     action::Submit{},
     {.job = JobKind::SignIn, .busy = true}},
    {"create: an empty name is reported before an empty email",
     [] {
       // Both fields are wrong, which fixes the order of the checks: one message is shown at a
       // time, and the name's comes first.
       State s = creating();
       s.fields.name = " ";
       s.fields.email = "";
       return s;
     },
     action::Submit{},
     {.error = "Enter your full name."}},
    {"create: seven characters that match are too short",
     [] { return creating("1234567", "1234567"); },
     action::Submit{},
     {.error = passwords_short}},
    {"create: an empty password gets the length message",
     [] { return creating("", ""); },
     action::Submit{},
     {.error = passwords_short}},
    {"create: eight non-ASCII characters pass",
     [] {
       return creating("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
     },
     action::Submit{},
     {.job = JobKind::SignIn, .busy = true}},
    {"create: eight spaces pass the length rule",
     [] { return creating("        ", "        "); },
     action::Submit{},
     {.job = JobKind::SignIn, .busy = true}},
    {"create: different entries",
     [] { return creating("12345678", "12345679"); },
     action::Submit{},
     {.error = "Passwords do not match."}},
    {"create on the move-home path makes the account at the new home",
     [] {
       // The same filled form would start a SignIn job without new_home; setting it switches the
       // job to CreateAtHome.
       State s = creating();
       s.new_home = home_at("old.example");
       return s;
     },
     action::Submit{},
     {.job = JobKind::CreateAtHome, .busy = true}},

    // ---- The join offer
    {"policy any: submit joins",
     [] { return with_join_offer({"any", {}}); },
     action::Submit{},
     {.job = JobKind::Join, .busy = true}},
    {"policy list holding the home: join",
     [] { return with_join_offer({"list", {"x.example", "home.example"}}); },
     action::Join{},
     {.job = JobKind::Join, .busy = true}},
    {"policy list without the home: the form",
     [] { return with_join_offer({"list", {"x.example"}}); },
     action::Submit{},
     {.job = JobKind::SignIn, .busy = true}},
    {"another policy: no join", [] { return with_join_offer({"some", {}}); }, action::Join{}, {}},
    {"the server is the home itself: the form",
     [] { return with_join_offer({"any", {}}, "home.example"); },
     action::Submit{},
     {.job = JobKind::SignIn, .busy = true}},
    {"own account chosen: the form",
     [] {
       // The policy "any" and the stored home would make this submit a join. Choosing an own
       // account turns it back into an ordinary sign-in.
       State s = with_join_offer({"any", {}});
       s.own_account = true;
       return s;
     },
     action::Submit{},
     {.job = JobKind::SignIn, .busy = true}},
    {"join while busy does nothing",
     [] {
       State s = with_join_offer({"any", {}});
       s.busy = true;
       return s;
     },
     action::Join{},
     {.busy = true}},

    // ---- The password reset
    {"forgot without an email",
     [] {
       State s = signing_in();
       s.fields.email = "";
       return s;
     },
     action::Forgot{},
     {.error = "Enter your email address first."}},
    {"forgot clears the error and notice",
     [] {
       // Both texts belong to an earlier attempt and must go when the new request starts, or an
       // old notice could be read as its answer.
       State s = signing_in();
       s.error = "e";
       s.notice = "n";
       return s;
     },
     action::Forgot{},
     {.job = JobKind::Forgot, .busy = true}},
    {"forgot while a sign-in runs waits, so its answer cannot clear that job's busy flag",
     [] {
       State s = signing_in();
       s.busy = true;
       return s;
     },
     action::Forgot{},
     {.busy = true}},
    {"reset asked",
     [] {
       // An empty ResetAsked means the request went through; one with a text reports a failure, as
       // in the next row. Either way busy ends.
       State s = signing_in();
       s.busy = true;
       return s;
     },
     action::ResetAsked{},
     {.notice =
          "If that address has an account here, a link to set a new password is on its way."}},
    {"reset failed",
     [] {
       State s = signing_in();
       s.busy = true;
       return s;
     },
     action::ResetAsked{"Too many requests."},
     {.error = "Too many requests."}},

    // ---- Results and small listeners
    {"signed in",
     [] {
       State s = signing_in();
       s.busy = true;
       return s;
     },
     action::SignedIn{},
     {.event = Emit::SignedIn, .found = true}},
    {"sign-in failed keeps the form",
     [] {
       // The email is compared with its spaces still in place: trimming applies to the copy that
       // goes into the job, and the field keeps what was typed.
       State s = signing_in();
       s.busy = true;
       return s;
     },
     action::SignedIn{"Wrong email or password."},
     {.error = "Wrong email or password.", .email = "  ada@example.com "}},
    {"joined",
     [] {
       State s = with_join_offer({"any", {}});
       s.busy = true;
       return s;
     },
     action::Joined{},
     {.event = Emit::SignedIn}},
    {"home made",
     [] {
       State s = creating();
       s.busy = true;
       return s;
     },
     action::HomeMade{},
     {.event = Emit::HomeMoved}},
    {"use another server keeps busy and what was typed",
     [] {
       // Going back drops the found server and the error but not busy, since a job that is already
       // running is not ended by this action.
       State s = with_join_offer({"any", {}});
       s.busy = true;
       s.own_account = true;
       s.error = "e";
       return s;
     },
     action::UseAnotherServer{},
     {.busy = true, .found = false, .email = "  ada@example.com "}},
    {"cancel emits and changes nothing",
     [] { return State{}; },
     action::Cancel{},
     {.event = Emit::AddCancelled}},
    {"choosing a mode clears the error",
     [] {
       State s = signing_in();
       s.error = "e";
       return s;
     },
     action::ChooseMode{true},
     {.creating = true}},
    {"an icon for another address is dropped",
     [] { return signing_in(); },
     action::IconFetched{"https://other.example", true},
     {.found = true}},
};

// step changes the state in place and returns what the caller has to do: a job to run, an event to
// emit or neither. Both halves are checked, because a wrong flag in the state can hide behind a
// correct job.
TEST(SignInStep, TableOfStatesAndActions) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    State state = c.state();
    const Outcome outcome = step(state, c.action);
    EXPECT_EQ(kind_of(outcome.job), c.expect.job);
    EXPECT_EQ(outcome.event, c.expect.event);
    EXPECT_EQ(state.error, c.expect.error);
    EXPECT_EQ(state.notice, c.expect.notice);
    EXPECT_EQ(state.busy, c.expect.busy);
    if (c.expect.creating) {
      EXPECT_EQ(state.creating, *c.expect.creating);
    }
    if (c.expect.found) {
      EXPECT_EQ(state.found.has_value(), *c.expect.found);
    }
    if (c.expect.email) {
      EXPECT_EQ(state.fields.email, *c.expect.email);
    }
  }
}

// Also checks the details the table leaves out, since its rows compare just the kind of job.
// std::get throws when the outcome holds another job, so a wrong kind fails the test here as well.
TEST(SignInStep, JobsCarryTrimmedTextsAndPasswordsAsTyped) {
  State state = creating(" pass word ", " pass word ");
  // The kind "connect" in the server's description is what sets at_connect in the job.
  state.found->info.kind = "connect";
  const Outcome outcome = step(state, action::Submit{});
  const auto &job = std::get<job::SignIn>(outcome.job);
  EXPECT_EQ(job.address, "https://lake.example");
  EXPECT_EQ(job.email, "ada@example.com");
  EXPECT_EQ(job.name, "Ada Lovelace");
  EXPECT_EQ(job.password, " pass word ");
  EXPECT_TRUE(job.creating);
  EXPECT_TRUE(job.at_connect);

  State joining = with_join_offer({"any", {}});
  const auto join = std::get<job::Join>(step(joining, action::Join{}).job);
  EXPECT_EQ(join.server_id, "srv-lake") << "the challenge must name the server found";
  EXPECT_EQ(join.home.domain, "home.example");

  State searching;
  // The port has to survive when the handle is split: the part after the second @ is passed on
  // whole, as "lake.example:8443".
  searching.fields.server = "@ada@lake.example:8443";
  EXPECT_EQ(std::get<job::Find>(step(searching, action::Submit{}).job).text, "lake.example:8443");
}

// A hostile server that claims the id of one this person uses elsewhere (to pass on that server's
// challenge, or its password prompt) is refused before anything is sent to it; a server reached
// through a Connect is the server of its pinned link, whatever its description claims.
TEST(SignInStep, AServerThatClaimsAnotherServersIdIsRefused) {
  // The pinned id is made with key_id and placed after /s/ in the address, so the address alone
  // tells which server is expected there.
  const std::string pinned = proto::codec::key_id(proto::codec::as_bytes("pinned"));
  const std::string connect_address = "https://connect.example/s/" + pinned;
  // The name comes from the description of the server being refused, the address from the stored
  // session, shown without its scheme.
  const std::string refusal =
      "This server says it is Lakeside, which you already use at y.example.";
  // The test applies mode to a filled sign-in form, then sets address and known, so a mode need
  // not care where the server was found.
  struct Row {
    const char *what;
    std::vector<Known> known;
    std::string address;  // where the server was found
    std::function<State(State)> mode;
    Action action;
    std::optional<std::string> error;  // none: the job starts
  };
  const auto as_is = [](State s) { return s; };
  // Gives the state what a join offer needs: a policy that lets any home in, and a home to join
  // with.
  const auto joining = [](State s) {
    s.found->info.accounts_from = AccountsFrom{"any", {}};
    s.home = home_at("home.example");
    return s;
  };
  const auto making = [](State s) {
    s.creating = true;
    s.fields.name = "Ada";
    s.fields.password = s.fields.confirm = "12345678";
    return s;
  };
  const Row rows[] = {
      {"a sign-in at a server that claims y's id",
       {{"https://y.example", "srv-lake", {}}},
       "https://lake.example",
       as_is,
       action::Submit{},
       refusal},
      {"a join of a server that claims y's id",
       {{"https://y.example", "srv-lake", {}}},
       "https://lake.example",
       joining,
       action::Join{},
       refusal},
      {"the join offer's Enter",
       {{"https://y.example", "srv-lake", {}}},
       "https://lake.example",
       joining,
       action::Submit{},
       refusal},
      {"a new account at a server that claims y's id",
       {{"https://y.example", "srv-lake", {}}},
       "https://lake.example",
       making,
       action::Submit{},
       refusal},
      {"the same server again",
       {{"https://lake.example", "srv-lake", {}}},
       "https://lake.example",
       as_is,
       action::Submit{},
       std::nullopt},
      {"a server whose id nobody holds",
       {{"https://y.example", "srv-y", {}}},
       "https://lake.example",
       joining,
       action::Join{},
       std::nullopt},
      {"a stored session without an id",
       {{"https://y.example", std::nullopt, {}}},
       "https://lake.example",
       as_is,
       action::Submit{},
       std::nullopt},
      {"a Connect's server whose description claims y's id",
       {{"https://y.example", "srv-lake", {}}},
       connect_address,
       joining,
       action::Join{},
       std::nullopt},
      {"a server whose description claims a Connect server's pinned id",
       {{connect_address, pinned, {}}},
       "https://lake.example",
       [&](State s) {
         // The claimed id is changed before the join offer is added. The lambda holds pinned and
         // joining by reference, which works because the rows are used up within this test.
         s.found->info.id = pinned;
         return joining(std::move(s));
       },
       action::Join{},
       "This server says it is Lakeside, which you already use at via connect.example."},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // The address is replaced after the mode has run, so the modes must leave a found server in
    // place.
    State state = row.mode(signing_in());
    state.found->address = row.address;
    state.known = row.known;
    const Outcome outcome = step(state, row.action);
    EXPECT_EQ(state.error, row.error);
    // A refusal must leave the form free to use, and a started job must hold it: in these rows
    // exactly one of error and busy is set.
    EXPECT_EQ(state.busy, !row.error);
    if (row.error) {
      EXPECT_EQ(kind_of(outcome.job), JobKind::None);
    } else {
      EXPECT_NE(kind_of(outcome.job), JobKind::None);
    }
  }

  // The join of a Connect's server names the pinned id in what it expects of the challenge.
  State state = joining(signing_in());
  // The description still claims "srv-lake" at this point, so the next checks show that the id in
  // the address outranks it, while the name is still taken from the description.
  state.found->address = connect_address;
  const auto join = std::get<job::Join>(step(state, action::Join{}).job);
  EXPECT_EQ(join.server_id, pinned);
  EXPECT_EQ(join.name, "Lakeside");
}

// A sign-in takes with it what the stored session of that server remembers of its last sign-in,
// so that a weaker answer now is refused; another server's memory stays out of it.
TEST(SignInStep, ASignInCarriesTheStretchingItsStoredSessionRemembers) {
  const core::vault::Stretch remembered{"ada@example.com", 300'000, "c2FsdA"};
  State state = signing_in();
  // Both sessions remember the same email, so the address has to decide. The stored one ends in a
  // slash and the found one does not, yet they must count as the same server; otherwise nothing
  // would be carried along.
  state.known = {{"https://y.example", "srv-y", core::vault::Stretch{"ada@example.com", 9, "x"}},
                 {"https://lake.example/", "srv-lake", remembered}};
  EXPECT_EQ(std::get<job::SignIn>(step(state, action::Submit{}).job).before, remembered);

  // The email matches but the server does not, so the job must start with no memory at all rather
  // than with one from elsewhere.
  State elsewhere = signing_in();
  elsewhere.known = {{"https://y.example", "srv-y", remembered}};
  EXPECT_EQ(std::get<job::SignIn>(step(elsewhere, action::Submit{}).job).before, std::nullopt);

  // Kept beyond sign-out, per server and account: the typed account's own, with no session.
  const core::vault::Stretch bo{"bo@example.com", 400'000, "c2FsdA"};
  State signed_out = signing_in();
  signed_out.stretches = {{"https://lake.example", {"ADA@example.com", 350'000, "c2FsdA"}},
                          {"https://lake.example", bo},
                          {"https://y.example", {"ada@example.com", 9, "x"}}};
  EXPECT_EQ(std::get<job::SignIn>(step(signed_out, action::Submit{}).job).before,
            (core::vault::Stretch{"ADA@example.com", 350'000, "c2FsdA"}));
  // Right server, other account: an entry for bo must not be applied to ada's sign-in.
  State other = signing_in();
  other.stretches = {{"https://lake.example", bo}};
  EXPECT_EQ(std::get<job::SignIn>(step(other, action::Submit{}).job).before, std::nullopt);
}

// "cancel-sign-in": offered only while a sign-in or a new account runs; it stops that job (the
// view sets its stop flag), frees the form and makes the job's late result stale.
TEST(SignInStep, AStopEndsOnlyASignInUnderWay) {
  // offered stands for two things that must agree: whether can_stop says yes, and whether the stop
  // action has an effect.
  struct Case {
    const char *name;
    std::function<State()> state;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"a sign-in under way",
       [] {
         // The running state is reached through a real Submit rather than by setting busy by hand,
         // so whatever else step records about the job is there for can_stop to read.
         State s = signing_in();
         (void)step(s, action::Submit{});
         return s;
       },
       true},
      {"a new account under way",
       [] {
         State s = creating();
         (void)step(s, action::Submit{});
         return s;
       },
       true},
      {"finding the server",
       [] {
         State s;
         // This job sets busy too, which shows that busy alone does not make a job one that can be
         // stopped.
         s.fields.server = "lake.example";
         (void)step(s, action::Submit{});
         return s;
       },
       false},
      {"joining with the home",
       [] {
         State s = with_join_offer({"any", {}});
         (void)step(s, action::Join{});
         return s;
       },
       false},
      {"idle", [] { return signing_in(); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    State state = c.state();
    EXPECT_EQ(can_stop(state), c.offered);
    // Both values are read before the stop, because step overwrites them in the state.
    const bool was_busy = state.busy;
    const std::uint64_t attempt = state.attempt;
    state.error = "shown before";
    const Outcome outcome = step(state, action::StopSignIn{});
    EXPECT_EQ(outcome.stop, c.offered);
    EXPECT_EQ(kind_of(outcome.job), JobKind::None);
    EXPECT_EQ(outcome.event, Emit::None);
    // Where no stop is offered the flag keeps its value: the search and the join stay busy, and
    // the idle form stays idle.
    EXPECT_EQ(state.busy, c.offered ? false : was_busy);
    // A stop raises the attempt number by one, which sets the stopped job's number apart from the
    // current one. If it stayed the same, a late answer could be taken for that of the next
    // attempt.
    EXPECT_EQ(state.attempt, c.offered ? attempt + 1 : attempt);
    EXPECT_FALSE(can_stop(state));
    // After a stop the form is free again: the next submit starts a new attempt.
    if (c.offered) {
      EXPECT_FALSE(state.error);
      const Outcome again = step(state, action::Submit{});
      EXPECT_TRUE(kind_of(again.job) == JobKind::SignIn ||
                  kind_of(again.job) == JobKind::CreateAtHome);
      // Counted from the running job: if that was attempt 1, the stop makes it 2 and the new
      // submit 3.
      EXPECT_EQ(state.attempt, attempt + 2);
      EXPECT_TRUE(can_stop(state));
    }
  }
}

// One state is changed step by step, so each check builds on the flags set before it.
TEST(SignInStep, LabelsAndLeadLines) {
  State state;
  EXPECT_EQ(primary_label(state), "Continue");
  EXPECT_EQ(server_lead_line(state), "Enter your server's address or invite link.");
  // With no server found yet, busy can be read as a search, and the label says so.
  state.busy = true;
  EXPECT_EQ(primary_label(state), "Finding the server\u2026");
  state.adding = true;
  EXPECT_EQ(server_lead_line(state), "Add a server by its address or invite link.");
  // adding is still set here, so this also checks that the text for moving home takes precedence
  // over the one for adding a server.
  state.new_home = home_at("old.example");
  EXPECT_EQ(server_lead_line(state),
            "Your new home's address: a Dwen server that takes new accounts, or a Dwen Connect.");
  // Replacing the whole state drops busy, adding and new_home, so the labels from here on depend
  // on the found server and the mode.
  state = signing_in();
  EXPECT_EQ(primary_label(state), "Sign in");
  state.busy = true;
  EXPECT_EQ(primary_label(state), "Signing in\u2026");
  state.creating = true;
  EXPECT_EQ(primary_label(state), "Creating your account\u2026");
  state.busy = false;
  EXPECT_EQ(primary_label(state), "Create account");
}

TEST(SignInStep, TheJoinOfferNeedsAHomeAndNoMove) {
  State state = with_join_offer({"any", {}});
  EXPECT_TRUE(shows_join_offer(state));
  // Separates the two questions: the server would still accept the home, so offers_home_join stays
  // true, but the offer is not shown while the person is moving to a new home.
  state.new_home = home_at("old.example");
  EXPECT_TRUE(offers_home_join(state));
  EXPECT_FALSE(shows_join_offer(state));
  state = with_join_offer({"any", {}});
  // The policy "any" still holds, but without a stored home there is nothing to join with.
  state.home.reset();
  EXPECT_FALSE(offers_home_join(state));
}

}  // namespace
}  // namespace dwen::sign_in
