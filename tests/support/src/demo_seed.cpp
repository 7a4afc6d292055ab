/*
 * Fills a demo server with a fixed cast of people, channels and messages, creating accounts and
 * channels straight on the server but signing in, publishing keys and posting through the same
 * core calls a client makes. People and channels come first, then identities, then messages,
 * because a message's envelopes need the members' keys. The ids of what was made are gathered in
 * the returned seed, so a caller can refer to a known message. A second path seeds a home server
 * this way and then lets the same people join another server with a passport. A step whose result
 * is a failure throws, leaving what was already made in place.
 */
#include "dwen/testing/demo_seed.hpp"

#include <stdexcept>

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/home/home.hpp"
#include "dwen/core/keys/identity.hpp"
#include "dwen/core/conversation/outgoing.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/core/keys/trust_state.hpp"
#include "dwen/proto/codec.hpp"

namespace dwen::testing {

namespace conv = core::conversation;
namespace codec = proto::codec;

namespace {

// Being noreturn, it lets callers test a result, call this, and use the value right after without
// an else branch.
[[noreturn]] void fail(const std::string &what, const std::string &why) {
  throw std::runtime_error("demo seed: " + what + ": " + why);
}

}  // namespace

codec::PrivateKey demo_key(const std::string &email, std::string_view purpose) {
  const auto scalar =
      codec::sha256(codec::as_bytes("dwen demo identity|" + std::string(purpose) + "|" + email));
  auto key = codec::PrivateKey::from_scalar(std::span<const std::uint8_t, 32>(scalar.data(), 32));
  if (!key) {
    fail("making the keys of " + email, "the scalar is not a key");
  }
  return std::move(*key);
}

// Signs in, then replaces whatever identity the account had with the fixed demo keys. The keyring
// from the first sign-in is dropped with it: only its context and id are carried over. Running
// sign_in_demo afterwards reads the identity published here.
DemoPerson seed_person(Runner &run, const std::string &url, const std::string &email) {
  DemoPerson first = sign_in_demo(run, url, email);
  // The sign-in result does not carry the backup key, so the password is put through prelogin once
  // more to get it for the key backup below.
  auto secrets = run(core::session::prelogin(first.ctx, email, demo_password));
  if (!secrets) {
    fail("prelogin of " + email, secrets.error().message);
  }
  core::identity::IdentityKeys keys{demo_key(email, "ecdh"), demo_key(email, "sign")};
  boost::json::object body;
  // The public halves and the backup are made while the private keys are still in place; they are
  // moved out into the keyring further down, after which keys must not be used.
  body["public_key"] = core::identity::ecdh_public_key(keys);
  body["signing_key"] = core::identity::signing_public_key(keys);
  body["key_backup"] = core::identity::make_key_backup(keys, secrets->backup_key, first.id);
  auto uploaded = run(core::api::put_identity(first.ctx, std::move(body)));
  if (!uploaded || !uploaded->keys_version) {
    fail("publishing the keys of " + email,
         uploaded ? "no keys version" : uploaded.error().message);
  }
  DemoPerson out;
  out.ctx = first.ctx;
  out.id = first.id;
  // The version is the one the server answered with, so the keyring agrees with what the server
  // holds for these keys. A reply without a version was refused above.
  out.keys = std::make_shared<core::keyring::KeyringState>(
      out.ctx, out.id, *uploaded->keys_version, std::move(keys.ecdh), std::move(keys.sign),
      core::trust::TrustState{});
  return out;
}

// Turns a finished sign-in into a person who can post, decoding both private keys from the saved
// session. If either does not decode it throws, so the returned keyring is never half filled.
DemoPerson demo_person(const core::session::SignedIn &signed_in) {
  const auto &saved = signed_in.saved;
  auto ecdh = codec::decode_private_key(saved.ecdh);
  auto sign = codec::decode_private_key(saved.sign);
  if (!ecdh || !sign) {
    fail("opening the identity of user " + std::to_string(saved.user_id),
         "the identity keys did not read");
  }
  DemoPerson out;
  out.ctx = signed_in.session.api;
  out.id = saved.user_id;
  // Trust kept in memory: seeding and tests write no trust file of anyone's.
  out.keys = std::make_shared<core::keyring::KeyringState>(
      out.ctx, saved.user_id, saved.keys_version, std::move(*ecdh), std::move(*sign),
      core::trust::TrustState{});
  return out;
}

// Publishes nothing: the person comes back with the keys the account already has, unlike
// seed_person.
DemoPerson sign_in_demo(Runner &run, const std::string &url, const std::string &email,
                        const std::string &password) {
  auto signed_in = run(core::session::sign_in(url, email, password, "Dwen demo"));
  if (!signed_in) {
    fail("signing in " + email, signed_in.error().message);
  }
  return demo_person(*signed_in);
}

// Expects a server with no channels yet and returns the ids of all it made. Tests and later steps
// here pick messages by position, so the order of the posts matters as well as their text.
DemoSeed seed_demo(DemoServer &server, Runner &run) {
  DemoSeed s;
  s.ada = server.add_user("ada@example.com", demo_password, "Ada Lovelace", true);
  s.alan = server.add_user("alan@example.com", demo_password, "Alan Turing");
  s.grace = server.add_user("grace@example.com", demo_password, "Grace Hopper");
  s.edsger = server.add_user("edsger@example.com", demo_password, "Edsger Dijkstra");
  const std::vector<std::int64_t> everyone{s.ada, s.alan, s.grace, s.edsger};
  // This has to be the first channel added: add_channel makes the server's first channel the
  // default one.
  s.general = server.add_channel("general", "Everything and anything", everyone,
                                 "Announcements and talk for everyone here");
  s.random = server.add_channel("random", "Off topic", everyone, "Whatever is not work");
  s.engineering = server.add_channel("engineering", "Builds, reviews and releases", everyone,
                                     "How the app is built, tested and shipped");
  s.dm = server.add_dm(s.ada, s.alan);
  // A channel Ada is not in, which her channel directory offers to join.
  s.design = server.add_channel("design", "Sketches, mock-ups and reviews", {s.grace, s.edsger},
                                "Where the look of the app is decided");
  server.dwen().set_online(s.ada, true);
  server.dwen().set_online(s.alan, true);

  // Everyone's identity is published before the first message, so every conversation's first
  // epoch carries an envelope for each member.
  const std::string url = server.url();
  DemoPerson ada = seed_person(run, url, "ada@example.com");
  DemoPerson alan = seed_person(run, url, "alan@example.com");
  DemoPerson grace = seed_person(run, url, "grace@example.com");
  DemoPerson edsger = seed_person(run, url, "edsger@example.com");

  // Ties the handles and channel names typed in the texts to ids, and is shared by all the posts
  // below. A new post that mentions someone or something not listed here needs an entry first;
  // "design" has none.
  core::outgoing::MentionDirectory directory;
  directory.by_handle = {
      {"ada", s.ada}, {"alan", s.alan}, {"grace", s.grace}, {"edsger", s.edsger}};
  directory.by_name = {
      {"general", s.general}, {"random", s.random}, {"engineering", s.engineering}};

  // Sends as the given person and returns the new message's id. Without a root the message stands
  // in the channel itself; with one it is a reply in that message's thread. Failures throw, so no
  // id returned here is a placeholder.
  auto post = [&](DemoPerson &who, std::int64_t conversation, const std::string &typed,
                  std::optional<std::int64_t> root = std::nullopt) {
    auto posted =
        run(conv::send_message(who.ctx, who.keys, conversation, root, false, typed, {}, directory));
    if (!posted) {
      fail("posting \"" + typed + "\"", posted.error().message);
    }
    return posted->id;
  };

  // The positions in general_messages are used further down: 0 is this welcome, 1 the coffee
  // message, 2 Grace's mention of Ada and 3 Edsger's line. A post inserted between them would
  // shift what gets reacted to and saved.
  s.general_messages.push_back(
      post(ada, s.general,
           "Welcome to the Dwen demo! Say hello here, open a thread in #engineering, react, "
           "or search for a word."));
  // Of all the texts seeded here only the next one holds this word, so a search for it has exactly
  // one seeded hit. Keep it out of new messages.
  s.search_word = "coffee";
  s.search_hit =
      post(alan, s.general, "Hello everyone. The coffee machine on the third floor works again.");
  s.general_messages.push_back(s.search_hit);
  s.general_messages.push_back(
      post(grace, s.general,
           "Release notes are up at https://example.com/releases. @ada, could you read them "
           "before Friday? The new flag is `--fast-start`."));
  s.general_messages.push_back(
      post(edsger, s.general, "Simplicity is prerequisite for reliability."));
  // Alan reacts to Ada's own message, which is what puts a reaction in her Activity.
  s.reacted = s.general_messages.front();
  s.reaction = "🎉";
  if (auto reacted = run(conv::toggle_reaction(alan.ctx, s.reacted, s.reaction, true)); !reacted) {
    fail("reacting", reacted.error().message);
  }

  s.thread_root = post(grace, s.engineering,
                       "The nightly build failed on the parser tests. Who has a moment to look?");
  // engineering_messages takes only messages that start in the channel: this root at 0, Ada's note
  // on reviews at 1 and her own thread at 2. Replies are kept apart, in replies or
  // own_thread_reply.
  s.engineering_messages.push_back(s.thread_root);
  s.replies.push_back(
      post(alan, s.engineering, "Looking now: it is the new `parse_query` case.", s.thread_root));
  s.replies.push_back(post(edsger, s.engineering,
                           "Add a test for the empty query first, then fix it.", s.thread_root));
  s.replies.push_back(
      post(grace, s.engineering, "Fixed, thanks both. The nightly is green again.", s.thread_root));
  s.engineering_messages.push_back(
      post(ada, s.engineering, "Reviews of the search change are welcome, @grace has the notes."));

  // Ada's own thread, with a reply she has not read, and a message she saved: her Threads and
  // Saved lists (her Activity is Grace's mention and Alan's reaction above).
  s.own_thread = post(ada, s.engineering, "Who can pair on the release checklist this afternoon?");
  s.engineering_messages.push_back(s.own_thread);
  s.own_thread_reply = post(edsger, s.engineering, "I can, from three o'clock.", s.own_thread);
  // Grace's release notes, the message that mentions Ada.
  s.saved = s.general_messages[2];
  // Saved directly on the server with a fixed time instead of through a client call, so the Saved
  // list shows the same time on each run.
  server.navigation().save(s.ada, s.saved, "2026-01-05T11:00:00Z");

  s.dm_messages.push_back(post(ada, s.dm, "Alan, do you have a minute for the keyring review?"));
  s.dm_messages.push_back(post(alan, s.dm, "Sure, after lunch. I will bring the notes."));

  // Everyone's Saved list holds one message of a conversation they are in.
  s.saved_by[s.ada] = s.saved;
  s.saved_by[s.alan] = s.thread_root;
  s.saved_by[s.grace] = s.general_messages[3];
  s.saved_by[s.edsger] = s.engineering_messages[1];
  // The counter goes up before it is used, so slot 0 is never read and the three people other than
  // Ada take slots 1 to 3 in the map's order. Ada is skipped because her message was saved above.
  // A further person in saved_by needs another time here.
  const char *saved_at[] = {"", "2026-01-05T11:01:00Z", "2026-01-05T11:02:00Z",
                            "2026-01-05T11:03:00Z"};
  int n = 0;
  for (const auto &[person, message] : s.saved_by) {
    if (person != s.ada) {
      server.navigation().save(person, message, saved_at[++n]);
    }
  }

  // From here on the demo runs: what is sent now carries the real time.
  server.conversations().stamp_with_clock();
  return s;
}

// Takes a person signed in at the home server and returns the same person as seen by the second
// one, with that server's context and user id. The identity keys travel with them: no new pair is
// made here. The home account must exist and the home session must have a token, or it throws
// before anything is sent.
DemoPerson join_second(Runner &run, DemoHome &demo, const DemoPerson &at_home,
                       const std::string &email) {
  const auto account = demo.home().account(email);
  if (!account || !at_home.ctx.token) {
    fail("joining the second server as " + email, "no such account at the home");
  }
  core::vault::Home home;
  home.server = demo.home_url();
  home.token = *at_home.ctx.token;
  home.domain = demo.domain();
  // The full form with both signs, "@ada@" followed by the domain; passport_joined in the server
  // takes the local name back out of it.
  home.handle = "@" + std::string(account->user.at("handle").as_string()) + "@" + demo.domain();
  home.account = std::string(account->user.at("account").as_string());
  home.ecdh = codec::encode_private_key(at_home.keys->ecdh);
  home.sign = codec::encode_private_key(at_home.keys->sign);
  home.keys_version = at_home.keys->keys_version;
  // The second server's id is read straight from its options, since both servers run in this
  // process.
  auto joined = run(core::home::present_passport(home, demo.second_url(), "Dwen demo", std::nullopt,
                                                 demo.second_server().home().options().info.id));
  if (!joined) {
    fail("joining the second server as " + email, joined.error().message);
  }
  const auto &saved = joined->second;
  auto ecdh = codec::decode_private_key(saved.ecdh);
  auto sign = codec::decode_private_key(saved.sign);
  if (!ecdh || !sign) {
    fail("opening the joined session of " + email, "the identity keys did not read");
  }
  DemoPerson out;
  out.ctx = joined->first.api;
  out.id = saved.user_id;
  out.keys = std::make_shared<core::keyring::KeyringState>(
      out.ctx, saved.user_id, saved.keys_version, std::move(*ecdh), std::move(*sign),
      core::trust::TrustState{});
  return out;
}

// The home must be seeded first: that publishes the identities which the later home sign-ins read
// and the passports carry.
DemoHomeSeed seed_home_demo(DemoHome &demo, Runner &run) {
  DemoHomeSeed s;
  s.home = seed_demo(demo.home_server(), run);
  const char *emails[] = {"ada@example.com", "alan@example.com", "grace@example.com",
                          "edsger@example.com"};
  for (const char *email : emails) {
    demo.list_second(email, demo_password);
  }
  DemoServer &second = demo.second_server();
  // Both channels start with no members. People get in when they join, because a joining account
  // is added to the server's default channels.
  s.second_general = second.add_channel("general", "The second server's own channel", {},
                                        "Talk among everyone who joined from their home");
  s.lab = second.add_channel("lab", "Experiments", {}, "Trying things out");
  // The first channel took the default place, so add_channel left this one without it. Describing
  // it again with true makes it a default too; otherwise nobody who joins would be a member and
  // the posts below would have no readers.
  second.conversations().describe(s.lab, "Experiments", "Trying things out", true);

  // Everyone joins before the first message, so its epoch carries an envelope for each of them.
  std::map<std::string, DemoPerson> joined;
  for (const char *email : emails) {
    DemoPerson at_home = sign_in_demo(run, demo.home_url(), email);
    DemoPerson there = join_second(run, demo, at_home, email);
    // The two servers number people on their own, so this map from home id to second id is the way
    // to match them.
    s.second_ids[at_home.id] = there.id;
    joined.emplace(email, std::move(there));
  }
  // Posts to the lab channel only, always outside a thread. The empty directory means no handle or
  // channel name in these texts is tied to an id. An email that did not join makes at() throw.
  auto post = [&](const char *email, const std::string &typed) {
    DemoPerson &who = joined.at(email);
    auto posted = run(conv::send_message(who.ctx, who.keys, s.lab, std::nullopt, false, typed, {},
                                         core::outgoing::MentionDirectory{}));
    if (!posted) {
      fail("posting \"" + typed + "\" at the second server", posted.error().message);
    }
    s.lab_messages.push_back(posted->id);
  };
  post("grace@example.com",
       "Welcome to the second server. You are here through your home account, no password "
       "needed.");
  post("edsger@example.com", "Testing shows the presence, not the absence of bugs.");
  second.conversations().stamp_with_clock();
  return s;
}

}  // namespace dwen::testing
