/*
 * Fills a demo server with a large world of people, conversations and messages whose texts and
 * pattern are the same on each run. parse_scale turns text into checked figures, and seed_scale
 * gives them to a Seeder. It adds people with their keys, then conversations, then one epoch for
 * each, and only then posts, since sealing a message needs a writer's key and an epoch. The ids it
 * records while posting drive the reactions, saved messages and read marks that follow.
 */
#include "dwen/testing/demo_scale.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <stdexcept>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "dwen/core/conversation/outgoing.hpp"
#include "dwen/core/conversation/search_tokens.hpp"
#include "dwen/core/keys/identity.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/message.hpp"
#include "dwen/i18n/time.hpp"
#include "dwen/testing/demo_seed.hpp"

namespace dwen::testing {

namespace json = boost::json;
namespace codec = proto::codec;

namespace {

[[noreturn]] void fail(const std::string &what, const std::string &why) {
  throw std::runtime_error("scale seed: " + what + ": " + why);
}

// The bounds of each figure: large enough for any benchmark, small enough that a typing slip
// does not seed for an hour.
struct Figure {
  std::string_view name;
  // A pointer to member lets one table serve both seed(), which reads the option through it, and
  // parse_scale(), which writes it.
  int ScaleOptions::*field;
  // Both bounds are themselves allowed: people takes 4 as well as 5000.
  int low, high;
};
// The lowest values carry weight: add_people() always makes four demo people, and seed() posts to
// channels among the six fixed ones. The upper bound of dms is one less than that of people, as
// Ada has no conversation with herself.
constexpr Figure figures[] = {
    {"people", &ScaleOptions::people, 4, 5000},
    {"channels", &ScaleOptions::channels, 6, 2000},
    {"members", &ScaleOptions::members, 1, 5000},
    {"dms", &ScaleOptions::dms, 0, 4999},
    {"messages", &ScaleOptions::messages, 0, 200000},
    {"threads", &ScaleOptions::threads, 0, 50000},
    {"mentions", &ScaleOptions::mentions, 0, 50000},
    {"reactions", &ScaleOptions::reactions, 0, 50000},
    {"saved", &ScaleOptions::saved, 0, 50000},
    {"long_messages", &ScaleOptions::long_messages, 0, 20},
    {"long_bytes", &ScaleOptions::long_bytes, 1024, 4 * 1024 * 1024},
    {"crowd_reactions", &ScaleOptions::crowd_reactions, 0, 40000},
};

// The length of this list limits reactions, since one person can give a message each emoji only
// once.
constexpr std::string_view emoji[] = {"👍", "🎉", "❤️", "😄", "👀", "🚀", "✅", "🙏"};
constexpr int emoji_count = static_cast<int>(std::size(emoji));

constexpr std::string_view first_names[] = {
    "Maria", "Noah",  "Aiko",   "Omar",  "Lena",  "Ravi",  "Sofia", "Mateo", "Ines",  "Kwame",
    "Yara",  "Jonas", "Mei",    "Tomas", "Amara", "Felix", "Nadia", "Hugo",  "Leila", "Arjun",
    "Clara", "Emil",  "Zainab", "Pablo", "Freya", "Kenji", "Ada",   "Luca",  "Hana",  "Oskar",
    "Selin", "Milan", "Priya",  "Theo",  "Olga",  "Diego", "Mira",  "Ivan",  "Nora",  "Sami"};
constexpr std::string_view last_names[] = {
    "Okafor", "Lindqvist", "Tanaka",  "Haddad",  "Novak",   "Iyer",     "Rossi",  "Garcia",
    "Moreau", "Mensah",    "Khalil",  "Berg",    "Chen",    "Horvath",  "Diallo", "Weber",
    "Petrov", "Laurent",   "Rahimi",  "Sharma",  "Schmidt", "Nielsen",  "Bello",  "Ortega",
    "Larsen", "Sato",      "Byrne",   "Conti",   "Kim",     "Andersen", "Yilmaz", "Kovac",
    "Nair",   "Fischer",   "Ivanova", "Morales", "Adler",   "Popescu",  "Walsh",  "Aziz"};

// Changing the number or order of these words changes the text of the generated sentences.
constexpr std::string_view words[] = {
    "build",   "review", "release", "parser",  "cache",     "schema",  "rollout",  "metrics",
    "latency", "report", "design",  "sprint",  "backlog",   "budget",  "meeting",  "draft",
    "notes",   "deploy", "config",  "tests",   "coverage",  "install", "profile",  "memory",
    "queue",   "index",  "search",  "upgrade", "checklist", "roadmap", "feedback", "ticket"};

// A deterministic sentence of the n-th message: the same words at every start.
std::string sentence(std::size_t n) {
  // A linear congruential generator, relying on unsigned overflow to wrap at 64 bits. Running n
  // through one step first keeps neighbouring messages from starting with nearly equal states.
  std::uint64_t state = n * 6364136223846793005ULL + 1442695040888963407ULL;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Takes the upper 31 bits. The low bits of such a generator repeat after very few steps, and
    // with 32 words the remainder would use just the lowest five.
    return static_cast<std::size_t>(state >> 33);
  };
  std::string out = "The " + std::string(words[next() % std::size(words)]);
  // Between 5 and 13 words follow the opening one.
  const std::size_t length = 5 + next() % 9;
  for (std::size_t i = 0; i < length; ++i) {
    out += ' ';
    out += words[next() % std::size(words)];
  }
  // The number keeps two sentences apart even if their words should agree.
  out += " (" + std::to_string(n) + ").";
  return out;
}

// Who writes: an id, the keys version their identity was published as, their signing key.
struct Writer {
  std::int64_t id = 0;
  std::int64_t keys_version = 0;
  // Borrowed, not owned: it points into a demo person's keyring or into crowd_keys_, which must
  // therefore not grow once writers are made from it.
  const codec::PrivateKey *sign = nullptr;
};

struct Epoch {
  std::int64_t number = 0;
  core::message::ConversationKeys keys;
};

json::object cipher_value(const core::message::Cipher &c) {
  return json::object{{"v", c.v},   {"epoch", c.epoch}, {"kv", c.kv},
                      {"iv", c.iv}, {"ct", c.ct},       {"sig", c.sig}};
}

// Prepares the conversation's epoch, then opens its keys under the number that gave. A failure of
// either step comes back as nullopt, which make_epochs() turns into an error. The keyring handle
// is taken by value so that the coroutine holds its own across suspensions.
boost::asio::awaitable<std::optional<Epoch>> make_epoch(core::keyring::Shared keys,
                                                        std::int64_t conversation) {
  auto number = co_await core::keyring::prepare_epoch(keys, conversation);
  if (!number) {
    co_return std::nullopt;
  }
  auto opened = co_await core::keyring::conversation_keys(keys, conversation, *number);
  if (!opened) {
    co_return std::nullopt;
  }
  co_return Epoch{*number, *opened};
}

class Seeder {
 public:
  Seeder(DemoServer &server, Runner &run, const ScaleOptions &options)
      : server_(server), run_(run), options_(options) {}

  // Meant to run once for each Seeder, since the members below only accumulate.
  ScaleSeed seed();

 private:
  void add_people();
  void add_conversations();
  void make_epochs();
  std::int64_t post(std::int64_t conversation, const Writer &writer, const std::string &typed,
                    std::optional<std::int64_t> root = std::nullopt);
  // The writers of a conversation other than Ada, in member order.
  const std::vector<Writer> &others_in(std::int64_t conversation) { return others_[conversation]; }
  // Throws for an id that add_people() did not register.
  const Writer &writer_of(std::int64_t id) const { return writers_.at(id); }
  void react(std::int64_t message, std::int64_t user, std::string_view which);

  DemoServer &server_;
  Runner &run_;
  const ScaleOptions options_;
  ScaleSeed s_;
  std::vector<DemoPerson> demo_people_;        // Ada, Alan, Grace, Edsger
  std::vector<codec::PrivateKey> crowd_keys_;  // the signing keys of the others, in order
  std::map<std::int64_t, Writer> writers_;
  std::map<std::int64_t, std::vector<Writer>> others_;  // by conversation
  std::map<std::int64_t, Epoch> epochs_;
  // Replies are recorded here too, so the last entry is the conversation's newest message whether
  // or not it belongs to a thread.
  std::map<std::int64_t, std::vector<std::int64_t>> written_;  // each conversation's, in order
  // The message, thread and mention loops of seed() walk this list in rotation.
  std::vector<std::int64_t> written_in_;                       // channels that get messages
  core::outgoing::MentionDirectory directory_;
};

// Makes the accounts first, then the identities, and fills writers_ last, when the keys it points
// to have reached their final place. Ada has to be the first person: later code takes index 0 as
// her and everything after it as the others.
void Seeder::add_people() {
  const char *demo[][2] = {{"ada@example.com", "Ada Lovelace"},
                           {"alan@example.com", "Alan Turing"},
                           {"grace@example.com", "Grace Hopper"},
                           {"edsger@example.com", "Edsger Dijkstra"}};
  for (const auto &[email, name] : demo) {
    s_.people.push_back(
        server_.add_user(email, demo_password, name, s_.people.empty() /* Ada is an admin */));
  }
  s_.ada = s_.people[0];
  s_.alan = s_.people[1];
  s_.grace = s_.people[2];
  s_.edsger = s_.people[3];
  crowd_keys_.reserve(static_cast<std::size_t>(options_.people));
  // There are 40 first and 40 last names, so 1600 pairs before a number is needed. Person n = 41
  // is Noah Lindqvist; n = 1600 starts over as "Maria Okafor 2" with the handle mariaokafor2. The
  // number also keeps the email addresses distinct.
  const std::size_t combinations = std::size(first_names) * std::size(last_names);
  for (int i = 4; i < options_.people; ++i) {
    const auto n = static_cast<std::size_t>(i - 4);
    const std::string_view first = first_names[n % std::size(first_names)];
    const std::string_view last = last_names[(n / std::size(first_names)) % std::size(last_names)];
    std::string name = std::string(first) + " " + std::string(last);
    std::string handle = std::string(first) + std::string(last);
    std::transform(handle.begin(), handle.end(), handle.begin(),
                   [](unsigned char c) { return static_cast<char>(c | 0x20); });
    if (n >= combinations) {
      name += " " + std::to_string(n / combinations + 1);
      handle += std::to_string(n / combinations + 1);
    }
    const std::string email = handle + "@example.com";
    const std::int64_t id = server_.add_user(email, demo_password, name);
    s_.people.push_back(id);
    // A published identity without a key backup: the crowd writes, nobody signs in as them.
    core::identity::IdentityKeys keys{demo_key(email, "ecdh"), demo_key(email, "sign")};
    const std::string ecdh = core::identity::ecdh_public_key(keys);
    const std::string signing = core::identity::signing_public_key(keys);
    // The public keys are kept in three places: the account's fields, its JSON user object and the
    // conversation store. All three must hold the same keys and version, or clients and the store
    // would disagree about who signed.
    server_.dwen().edit_account(id, [&](FakeDwen::Account &account) {
      account.public_key = ecdh;
      account.signing_key = signing;
      account.keys_version = 1;
      account.user["public_key"] = ecdh;
      account.user["signing_key"] = signing;
      account.user["keys_version"] = 1;
    });
    server_.conversations().set_keys(id, ecdh, signing, 1);
    // Moved away only now, after the public half was derived from it above.
    crowd_keys_.push_back(std::move(keys.sign));
    // Here i starts at 4, so the people at 6, 9, 12 and so on are online.
    if (i % 3 == 0) {
      server_.dwen().set_online(id, true);
    }
  }
  server_.dwen().set_online(s_.ada, true);
  server_.dwen().set_online(s_.alan, true);

  // The demo people publish their identities as the small demo's do, so they sign in as usual.
  const std::string url = server_.url();
  for (const auto &[email, name] : demo) {
    demo_people_.push_back(seed_person(run_, url, email));
  }
  for (const auto &person : demo_people_) {
    writers_[person.id] = Writer{person.id, person.keys->keys_version, &person.keys->sign};
  }
  // The crowd's keys have stopped growing, so pointers to them stay valid. Index i is offset by
  // the four demo people at the front of s_.people.
  for (std::size_t i = 0; i < crowd_keys_.size(); ++i) {
    const std::int64_t id = s_.people[i + 4];
    writers_[id] = Writer{id, 1, &crowd_keys_[i]};
  }
  // Only the four demo people can be mentioned by handle; the crowd is left out.
  directory_.by_handle = {
      {"ada", s_.ada}, {"alan", s_.alan}, {"grace", s_.grace}, {"edsger", s_.edsger}};
}

// Adds the fixed channels, the numbered project channels and Ada's direct conversations, noting
// for each who can write there besides her. It copies entries of writers_, so add_people() must
// have run.
void Seeder::add_conversations() {
  const std::size_t crowd = s_.people.size() - 4;
  // The default channel first, so it is the one opened first: its one message is the same
  // whatever the size, as is the empty channel after it.
  const struct {
    const char *name, *topic, *purpose;
    // Tells where to store the new channel's id in the result; null where the result has no field
    // of its own for it.
    std::int64_t ScaleSeed::*id;
  } fixed[] = {
      {"announcements", "News for everyone", "Where the board posts, and only the board",
       &ScaleSeed::announcements},
      {"backend", "Servers and storage", "Quiet so far", &ScaleSeed::backend},
      {"everyone", "All hands", "Every person of the server", &ScaleSeed::everyone},
      {"general", "Everything and anything", "Talk for everyone here", &ScaleSeed::general},
      {"random", "Off topic", "Long reads and crowded reactions", &ScaleSeed::random},
      {"engineering", "Builds, reviews and releases", "How the app is built, tested and shipped",
       nullptr},
  };
  std::size_t rotation = 0;
  // The four demo people plus up to four of the crowd, taken in rotation across calls. With a
  // crowd of six, the first group gets people 0 to 3 and the next gets 4, 5, 0 and 1.
  auto small_group = [&] {
    std::vector<std::int64_t> members{s_.ada, s_.alan, s_.grace, s_.edsger};
    // Stopping at the crowd's size keeps a group free of duplicates, and with only four people it
    // skips the remainder by zero.
    for (std::size_t j = 0; j < std::min<std::size_t>(4, crowd); ++j) {
      members.push_back(s_.people[4 + (rotation++ % crowd)]);
    }
    return members;
  };
  for (int i = 0; i < options_.channels; ++i) {
    std::string name, topic, purpose;
    std::int64_t ScaleSeed::*slot = nullptr;
    if (i < static_cast<int>(std::size(fixed))) {
      name = fixed[i].name;
      topic = fixed[i].topic;
      purpose = fixed[i].purpose;
      slot = fixed[i].id;
    } else {
      char buf[32];
      // Numbering starts after the six fixed channels, so i = 6 becomes project-001.
      std::snprintf(buf, sizeof buf, "project-%03d", i - static_cast<int>(std::size(fixed)) + 1);
      name = buf;
      topic = "Work on " + name;
      purpose = "Where " + name + " is planned and shipped";
    }
    std::vector<std::int64_t> members;
    if (slot == &ScaleSeed::everyone) {
      // Takes the first people in order, so Ada is a member even when the figure is 1.
      members.assign(s_.people.begin(),
                     s_.people.begin() + std::min<std::size_t>(options_.members, s_.people.size()));
    } else {
      members = small_group();
    }
    const std::int64_t id = server_.add_channel(name, topic, members, purpose);
    if (slot != nullptr) {
      s_.*slot = id;
    }
    s_.channels.push_back(id);
    directory_.by_name[name] = id;
    for (std::int64_t member : members) {
      if (member != s_.ada) {
        others_[id].push_back(writers_.at(member));
      }
    }
    // With one member, #everyone has no other writer and is passed over. The small groups hold
    // Alan, Grace and Edsger, so #general, #random and #engineering are listed whatever the size,
    // and seed() can divide by the length of this list.
    if (slot != &ScaleSeed::announcements && slot != &ScaleSeed::backend && !others_[id].empty()) {
      written_in_.push_back(id);
    }
  }
  for (int i = 0; i < options_.dms; ++i) {
    // Index i + 1 steps over Ada. The limit of people - 1 on dms, checked in seed(), keeps it in
    // range.
    const std::int64_t other = s_.people[static_cast<std::size_t>(i) + 1];
    const std::int64_t id = server_.add_dm(s_.ada, other);
    s_.dms.push_back(id);
    others_[id].push_back(writers_.at(other));
  }
}

void Seeder::make_epochs() {
  // Every conversation's first epoch, wrapped for each member by Ada's keyring through the API.
  std::vector<std::int64_t> all = s_.channels;
  all.insert(all.end(), s_.dms.begin(), s_.dms.end());
  for (std::int64_t conversation : all) {
    auto epoch = run_(make_epoch(demo_people_[0].keys, conversation));
    if (!epoch) {
      fail("the first epoch of conversation " + std::to_string(conversation),
           "the keyring made none");
    }
    epochs_.emplace(conversation, std::move(*epoch));
  }
}

// Posts one message as its writer's client would: prepares the typed text, seals and signs it, and
// gives the server the mentions and search tokens beside the cipher. Needs the conversation's
// epoch from make_epochs(). A root makes it a reply in that thread; without one it stands at the
// top level.
std::int64_t Seeder::post(std::int64_t conversation, const Writer &writer, const std::string &typed,
                          std::optional<std::int64_t> root) {
  const Epoch &epoch = epochs_.at(conversation);
  const std::string text = core::outgoing::prepare_text(typed, directory_);
  // The payload and the body a client's send makes (conversation::seal_for_conversation).
  json::object payload{{"text", text}, {"kind", "text"}, {"files", json::array{}}};
  // The epoch number has to match the key used, and the keys version has to match the signing key,
  // since a reader finds the right keys by them.
  const auto cipher =
      core::message::seal(payload, epoch.keys.message_key, conversation, epoch.number,
                          core::message::Sender{writer.id, writer.keys_version, *writer.sign});
  // Mentions and tokens are taken from the prepared text, the same text that was sealed, not from
  // what was typed.
  const auto targets = core::outgoing::mention_targets(text);
  json::array mentions(targets.mentions.begin(), targets.mentions.end());
  json::array tokens;
  for (auto &token : core::search::message_tokens(text, epoch.keys.search_key)) {
    tokens.push_back(json::string(token));
  }
  json::object body{{"cipher", cipher_value(cipher)},
                    {"mentions", std::move(mentions)},
                    {"mention_all", targets.mention_all ? json::value(*targets.mention_all)
                                                        : json::value(nullptr)},
                    {"tokens", std::move(tokens)},
                    {"thread_id", root ? json::value(*root) : json::value(nullptr)}};
  const auto id = server_.add_sealed(conversation, writer.id, body);
  if (!id) {
    fail("a message in conversation " + std::to_string(conversation), "the server refused it");
  }
  written_[conversation].push_back(*id);
  ++s_.messages;
  return *id;
}

// The same person, message and emoji twice is an error, so callers must work out their indexes
// without ever repeating that combination.
void Seeder::react(std::int64_t message, std::int64_t user, std::string_view which) {
  if (!server_.conversations().add_reaction(message, user, std::string(which))) {
    fail("a reaction to message " + std::to_string(message), "it was there already");
  }
}

ScaleSeed Seeder::seed() {
  // Checked here as well as in parse_scale(), because options can also be filled in directly. It
  // comes before anything is added to the server.
  for (const auto &figure : figures) {
    const int value = options_.*figure.field;
    if (value < figure.low || value > figure.high) {
      fail(std::string(figure.name),
           "takes " + std::to_string(figure.low) + " to " + std::to_string(figure.high));
    }
  }
  if (options_.members > options_.people) {
    fail("members", "at most the number of people");
  }
  if (options_.dms > options_.people - 1) {
    fail("dms", "at most one with each other person");
  }
  add_people();
  add_conversations();
  make_epochs();
  const Writer &ada = writer_of(s_.ada);
  const std::size_t channels = written_in_.size();
  post(s_.announcements, writer_of(s_.grace),
       "Welcome! This server is large on purpose: hundreds of channels and people, thousands of "
       "messages, threads and mentions.");

  // Channel messages, a quarter of them Ada's, each channel's writers in turn.
  std::vector<std::int64_t> ada_messages;
  std::vector<std::int64_t> top_level;
  // Messages go round the channels, and every fourth is Ada's. With 8 channels, k = 9 goes to the
  // channel at index 1, written by the member at index 9 / 4 = 2 among its others.
  for (int k = 0; k < options_.messages; ++k) {
    const std::int64_t channel = written_in_[static_cast<std::size_t>(k) % channels];
    const auto &others = others_in(channel);
    const bool own = k % 4 == 0;
    const Writer &writer = own ? ada : others[static_cast<std::size_t>(k / 4) % others.size()];
    const auto id = post(channel, writer, sentence(static_cast<std::size_t>(k)));
    top_level.push_back(id);
    if (own) {
      ada_messages.push_back(id);
    }
  }
  // Happens only when no channel messages were asked for, as message 0 is Ada's. Without this one
  // the reaction loop would divide by zero.
  if (options_.reactions > 0 && ada_messages.empty()) {
    ada_messages.push_back(post(s_.general, ada, "Reactions welcome."));
    top_level.push_back(ada_messages.back());
  }

  // Threads: every other one Ada's with two replies by others; the rest someone else's, where
  // Ada replied before someone else did.
  for (int t = 0; t < options_.threads; ++t) {
    const std::int64_t channel = written_in_[static_cast<std::size_t>(t) % channels];
    const auto &others = others_in(channel);
    const Writer &first = others[static_cast<std::size_t>(t) % others.size()];
    // In a channel with a single other member, this is the same person as the first.
    const Writer &second = others[static_cast<std::size_t>(t + 1) % others.size()];
    // Offsets give each kind of message its own range of sentence numbers. Channel messages reach
    // the range of the topics only when there are more than 100,000 of them.
    const std::string topic = "Thread " + std::to_string(t + 1) + ": " + sentence(100000 + t);
    if (t % 2 == 0) {
      const auto root = post(channel, ada, topic);
      post(channel, first, sentence(200000 + 2 * t), root);
      post(channel, second, sentence(200001 + 2 * t), root);
      s_.thread_roots.push_back(root);
    } else {
      const auto root = post(channel, first, topic);
      post(channel, ada, sentence(200000 + 2 * t), root);
      post(channel, second, sentence(200001 + 2 * t), root);
      s_.thread_roots.push_back(root);
    }
    // Only the root is listed, so replies are never picked for saving.
    top_level.push_back(s_.thread_roots.back());
  }

  // Mentions of Ada by the others.
  for (int i = 0; i < options_.mentions; ++i) {
    const std::int64_t channel = written_in_[static_cast<std::size_t>(i) % channels];
    const auto &others = others_in(channel);
    const Writer &writer = others[static_cast<std::size_t>(i) % others.size()];
    // The handle is resolved through directory_ when post() prepares the text, which makes this a
    // real mention and not just the word.
    s_.mentions.push_back(post(channel, writer, "@ada " + sentence(300000 + i)));
    top_level.push_back(s_.mentions.back());
  }

  // Reactions by the others to Ada's messages: each message's reactions by different people
  // (every other person of the server), a new emoji once they all reacted.
  std::vector<std::int64_t> everybody_else(s_.people.begin() + 1, s_.people.end());
  const std::size_t reactors = everybody_else.size();
  // Ten messages of Ada's and nine other people, for example, leave room for 10 * 9 * 8 = 720
  // reactions. Beyond that the emoji index below would run off its list.
  if (static_cast<std::size_t>(options_.reactions) >
      ada_messages.size() * reactors * static_cast<std::size_t>(emoji_count)) {
    fail("reactions", "more than Ada's messages can take");
  }
  for (int k = 0; k < options_.reactions; ++k) {
    const auto at = static_cast<std::size_t>(k);
    // j counts the completed rounds over Ada's messages. With ten messages and nine people, k = 93
    // is message 3 in round 9, where person 0 comes up again and so gives the second emoji.
    const std::size_t j = at / ada_messages.size();
    react(ada_messages[at % ada_messages.size()], everybody_else[j % reactors],
          emoji[j / reactors]);
  }

  // Ada's direct conversations: the other writes, Ada answers, the other writes again.
  for (std::size_t i = 0; i < s_.dms.size(); ++i) {
    const std::int64_t dm = s_.dms[i];
    const Writer &other = others_in(dm).front();
    post(dm, other, "Hello Ada, " + sentence(400000 + 3 * i));
    post(dm, ada, sentence(400001 + 3 * i));
    // The other person has the last word, so the one message left unread further down is not Ada's
    // own.
    post(dm, other, sentence(400002 + 3 * i));
  }

  // Long reads in #random, doubling up to the longest.
  for (int i = 0; i < options_.long_messages; ++i) {
    // Four messages with a longest of 64 KiB come out at 8, 16, 32 and 64 KiB. None gets shorter
    // than 1024 bytes.
    const int shift = options_.long_messages - 1 - i;
    const std::size_t bytes = std::max<std::size_t>(
        1024, static_cast<std::size_t>(options_.long_bytes) >> std::min(shift, 20));
    std::string text;
    // Numbering restarts for every message, so a shorter one is the beginning of the longer ones.
    // A paragraph ends after each eight sentences.
    for (std::size_t n = 0; text.size() < bytes; ++n) {
      text += sentence(500000 + n);
      text += n % 8 == 7 ? "\n\n" : " ";
    }
    // Cuts to the exact size. The generated text is plain ASCII, so the cut cannot split a
    // character.
    text.resize(bytes);
    const Writer &writer = writer_of(i % 2 == 0 ? s_.grace : s_.edsger);
    s_.long_messages.push_back(post(s_.random, writer, text));
  }

  // One message of Grace's that the whole server reacted to.
  if (options_.crowd_reactions > 0) {
    if (static_cast<std::size_t>(options_.crowd_reactions) >
        reactors * static_cast<std::size_t>(emoji_count)) {
      fail("crowd_reactions", "more than the people can give");
    }
    s_.crowded = post(s_.random, writer_of(s_.grace), "Who is coming to the summer party?");
    // Everyone gives the first emoji before anyone gives the second: with nine people, k = 9 is
    // person 0 with emoji 1.
    for (int k = 0; k < options_.crowd_reactions; ++k) {
      const auto at = static_cast<std::size_t>(k);
      react(s_.crowded, everybody_else[at % reactors], emoji[at / reactors]);
    }
  }

  // Saved: top-level messages spread over the whole world, the last saved first in the list.
  if (static_cast<std::size_t>(options_.saved) > top_level.size()) {
    fail("saved", "more than there are messages to save");
  }
  // Saved after the last message was written: each message's time is its id in seconds.
  const auto start = i18n::parse_rfc3339("2026-01-05T10:00:00Z").value();
  std::int64_t after = 0;
  for (const auto &[conversation, ids] : written_) {
    // Looks only at the last id of each conversation, which relies on ids growing in the order of
    // posting.
    after = std::max(after, ids.back());
  }
  for (int i = 0; i < options_.saved; ++i) {
    // Multiplying before dividing spreads the picks evenly: 10 out of 55 gives 0, 5, 11, 16 and so
    // on. No message is picked twice, since there are at least as many messages as picks.
    const auto pick =
        static_cast<std::size_t>(i) * top_level.size() / static_cast<std::size_t>(options_.saved);
    s_.saved.push_back(top_level[pick]);
    server_.navigation().save(s_.ada, top_level[pick],
                              i18n::format_rfc3339(start + std::chrono::seconds(after + 1 + i)));
  }

  // Ada has read everything but the last three messages of every tenth channel and the last
  // message of every fifth direct conversation.
  auto read_all_but = [&](std::int64_t conversation, std::size_t unread) {
    const auto ids = written_.find(conversation);
    if (ids != written_.end() && ids->second.size() > unread) {
      server_.conversations().set_read_mark(s_.ada, conversation,
                                            ids->second[ids->second.size() - 1 - unread]);
    }
  };
  for (std::size_t i = 0; i < s_.channels.size(); ++i) {
    // The first channel this picks is index 5, #engineering, then 15, 25 and so on.
    read_all_but(s_.channels[i], i % 10 == 5 ? 3 : 0);
  }
  for (std::size_t i = 0; i < s_.dms.size(); ++i) {
    read_all_but(s_.dms[i], i % 5 == 0 ? 1 : 0);
  }

  server_.conversations().stamp_with_clock();
  return s_;
}

}  // namespace

// These figures have to pass the checks in seed(): ten people allow at most ten members and nine
// direct conversations.
ScaleOptions small_scale() {
  return ScaleOptions{.people = 10,
                      .channels = 10,
                      .members = 10,
                      .dms = 2,
                      .messages = 40,
                      .threads = 10,
                      .mentions = 5,
                      .reactions = 5,
                      .saved = 10,
                      .long_messages = 1,
                      .long_bytes = 4096,
                      .crowd_reactions = 10};
}

// Reads the items from left to right over the default figures, so an empty text gives the
// defaults. A preset replaces all figures, including those set before it: "small,messages=500"
// keeps the 500, "messages=500,small" loses it. Problems come back as text and are not thrown.
std::expected<ScaleOptions, std::string> parse_scale(std::string_view spec) {
  ScaleOptions out;
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    const std::string_view item = spec.substr(0, comma);
    // A comma at the very end is accepted, as nothing is left to read. An empty item before
    // another comma is refused as an unknown name.
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (item == "large") {
      out = ScaleOptions{};
      continue;
    }
    if (item == "small") {
      out = small_scale();
      continue;
    }
    const auto equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const auto figure = std::find_if(std::begin(figures), std::end(figures),
                                     [&](const Figure &f) { return f.name == name; });
    if (equals == std::string_view::npos || figure == std::end(figures)) {
      std::string known;
      for (const auto &f : figures) {
        known += (known.empty() ? "" : ", ") + std::string(f.name);
      }
      return std::unexpected("\"" + std::string(item.substr(0, 40)) +
                             "\" is not small, large or name=number with a name of " + known);
    }
    const std::string_view digits = item.substr(equals + 1);
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole item must be a number: "12x" stops short of the end, and a figure too large for an
    // int sets the error code. A leading plus or space is refused too.
    if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty() ||
        value < figure->low || value > figure->high) {
      return std::unexpected(std::string(name) + " takes a number from " +
                             std::to_string(figure->low) + " to " + std::to_string(figure->high));
    }
    out.*(figure->field) = value;
  }
  // Compared only after the last item, so "members=3000,people=4000" is accepted in either order.
  if (out.members > out.people) {
    return std::unexpected("members is at most people");
  }
  if (out.dms > out.people - 1) {
    return std::unexpected("dms is at most people - 1");
  }
  return out;
}

// The Seeder lives for this call alone, and its signing keys and epochs go with it; the caller
// keeps only the ids and counts.
ScaleSeed seed_scale(DemoServer &server, Runner &run, const ScaleOptions &options) {
  return Seeder(server, run, options).seed();
}

}  // namespace dwen::testing
