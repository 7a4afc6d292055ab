// The demo's people, channels and conversation, seeded into a DemoServer the way people make
// them: each seeded person signs in with the core's own sign-in (which makes and uploads their
// identity), and their messages, thread replies and reactions are sealed and posted with the
// core's own send jobs, so every client opens them and search finds their words. The same
// people, texts and order every time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/core/api/api.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/fake_home_demo.hpp"
#include "dwen/testing/run.hpp"

namespace dwen::testing {

// Every seeded person's password.
inline constexpr const char *demo_password = "dwen-demo";

struct DemoSeed {
  std::int64_t ada = 0, alan = 0, grace = 0, edsger = 0;
  std::int64_t general = 0, random = 0, engineering = 0, dm = 0;  // dm: Ada and Alan
  std::int64_t design = 0;                         // Grace's and Edsger's channel: Ada is not in it
  std::vector<std::int64_t> general_messages;      // in order, as posted
  std::vector<std::int64_t> engineering_messages;  // the conversation's, thread root included
  std::vector<std::int64_t> dm_messages;
  std::int64_t thread_root = 0;  // in #engineering
  std::vector<std::int64_t> replies;
  std::int64_t reacted = 0;  // in #general, with Alan's reaction
  std::string reaction;
  std::int64_t own_thread = 0;  // Ada's, in #engineering, with one reply by Edsger
  std::int64_t own_thread_reply = 0;
  std::int64_t saved = 0;                         // saved by Ada: Grace's release notes in #general
  std::map<std::int64_t, std::int64_t> saved_by;  // each seeded person's saved message
  std::string search_word;  // a word of exactly one seeded message: search_hit
  std::int64_t search_hit = 0;
};

// One signed-in person: the session's context and a keyring that keeps its trust in memory.
struct DemoPerson {
  core::api::ApiCtx ctx;
  core::keyring::Shared keys;
  std::int64_t id = 0;
};

// The person of a sign-in or registration; throws when its identity keys do not read.
DemoPerson demo_person(const core::session::SignedIn &signed_in);

// Signs in at the server with the core's sign-in; throws when that fails.
DemoPerson sign_in_demo(Runner &run, const std::string &url, const std::string &email,
                        const std::string &password = demo_password);

// A seeded person's key of one purpose ("ecdh", "sign"), the same at every start of the demo, so
// that a kept demo profile still trusts the people it saw before.
proto::codec::PrivateKey demo_key(const std::string &email, std::string_view purpose);

// Signs a seeded person in (an account with the demo password), then publishes their demo
// identity in place of the one the first sign-in made, with its key backup sealed under their
// password as the client does. Throws when a step fails.
DemoPerson seed_person(Runner &run, const std::string &url, const std::string &email);

// Adds the people, channels and messages. Runs the sign-ins and posts on `run`; the server
// serves them on its own thread. Throws when a step fails. Messages sent after it carry the
// time of the clock; the seeded ones keep their fixed times.
DemoSeed seed_demo(DemoServer &server, Runner &run);

// The home mode's seed: the plain demo's people, channels and messages at the home, each person's
// home list naming the second server, and at the second server the channels #general and #lab
// (both default channels), which every seeded person joined with their home account, and
// messages in #lab.
struct DemoHomeSeed {
  DemoSeed home;
  std::int64_t second_general = 0, lab = 0;
  std::map<std::int64_t, std::int64_t> second_ids;  // a home user id to the id at the second
  std::vector<std::int64_t> lab_messages;           // in order, as posted
};
DemoHomeSeed seed_home_demo(DemoHome &demo, Runner &run);

// Joins the home's second server with the home account of a person signed in at the home, as
// the client does (a passport from the home, the server's challenge answered); throws when that
// fails.
DemoPerson join_second(Runner &run, DemoHome &demo, const DemoPerson &at_home,
                       const std::string &email);

}  // namespace dwen::testing
