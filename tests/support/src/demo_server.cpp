/*
 * Joins separate fake parts (live transport, accounts, conversations, search, files and
 * navigation) into one server. Requests reach account_route as a callback of the conversations
 * part; it lets the account part answer, then reads successful answers and copies new people,
 * tokens and keys to the others. The parts keep their own records, so a user must have the same id
 * in each, and a token must be added to or dropped from all of them together. The map from token
 * to user kept here decides who a request or live connection belongs to. One mutex guards it,
 * along with the passport accounts and the default channel flag.
 */
#include "dwen/testing/demo_server.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/rand.h>

#include "dwen/proto/codec.hpp"

#include "fake_replies.hpp"

namespace dwen::testing {

namespace json = boost::json;
using detail::object_of;
using detail::reply;

namespace {

// The scheme must be written exactly "Bearer ", seven characters, which is where the token starts.
// A header with nothing after it gives an empty token, not nullopt.
std::optional<std::string> bearer(const LoggedRequest &request) {
  const auto header = request.header("Authorization");
  if (!header || !header->starts_with("Bearer ")) {
    return std::nullopt;
  }
  return header->substr(7);
}

// A missing key, a value of another type and an empty string all come back as empty, so callers
// that care must check the object themselves.
std::string text_at(const json::object &o, std::string_view key) {
  const auto *v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The size counts random bytes, not characters: base64 turns every three bytes into four
// characters, so 6 bytes give a text of 8.
std::string random_text(std::size_t bytes) {
  proto::Bytes random(bytes);
  RAND_bytes(random.data(), static_cast<int>(random.size()));
  return proto::codec::b64_encode(random);
}

// The value of "token" in a live upgrade target ("/api/v1/ws?client=…&token=…"), decoded.
std::string token_in(std::string_view target) {
  const auto query = target.find('?');
  std::string_view rest = query == std::string_view::npos ? "" : target.substr(query + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    // The rest is cut before the pair is looked at, so skipping a pair still moves on and the loop
    // ends. The first "token=" wins, and a target without a query gives an empty token.
    rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
    if (!pair.starts_with("token=")) {
      continue;
    }
    std::string out;
    const std::string_view value = pair.substr(6);
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
      };
      // An escape is decoded only when two hex digits follow: "%2B" gives 2 * 16 + 11 = 43, a plus
      // sign. Anything else is kept as it stands, and a bare plus is not read as a space, which
      // matters because base64 tokens can contain one.
      if (value[i] == '%' && i + 2 < value.size() && hex(value[i + 1]) >= 0 &&
          hex(value[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2])));
        i += 2;
      } else {
        out.push_back(value[i]);
      }
    }
    return out;
  }
  return {};
}

// The requests whose answer holds a changed user record that live connections should hear about. A
// new route that edits the caller's record belongs here, or other clients keep the old one.
bool changes_own_record(const std::string &method, const std::string &path) {
  return (method == "PATCH" && path == "/api/v1/me") ||
         (method == "PUT" &&
          (path == "/api/v1/me/status" || path == "/api/v1/me/away" || path == "/api/v1/me/dnd"));
}

}  // namespace

// The callbacks set up here capture this and reach into the members, so they must not run once
// destruction starts; the destructor clears the ones on the live transport first.
DemoServer::DemoServer(Options options)
    : live_(FakeLive::Options{nullptr, options.port}),
      home_(FakeHome::Options{.info = std::move(options.info)}),
      conversations_(live_,
                     [this](const LoggedRequest &request) { return account_route(request); }),
      search_(live_, conversations_) {
  live_.ping_every(options.ping_interval);
  // A live connection signs in with its token like any request: one this server never gave out,
  // or one that ended (a restart forgets them all), is refused before the upgrade, so the client
  // learns its session is over instead of holding a stream that nothing is sent to.
  live_.set_upgrade_gate([this](const LoggedRequest &request) -> std::optional<Scripted> {
    const std::string token = token_in(request.target);
    std::lock_guard lock(mutex_);
    if (!token.empty() && users_.contains(token)) {
      return std::nullopt;
    }
    return detail::error(401, "You have been signed out. Sign in again.");
  });
  // Profiles are looked up in the account part at the time they are needed, so an edited name or
  // key shows without a second copy to update.
  conversations_.set_profiles([this](std::int64_t id) { return home_.dwen().user(id); });
}

DemoServer::~DemoServer() {
  // Stop serving before the parts the handler and the upgrade gate reach go.
  live_.set_handler({});
  live_.set_upgrade_gate({});
}

void DemoServer::trust(const DemoServer &home) {
  home_.trust(home.home_);
}

std::int64_t DemoServer::add_user(const std::string &email, const std::string &password,
                                  const std::string &name, bool admin) {
  const auto id = dwen().add_user(email, password, name, admin);
  // Never given out: the person's real tokens are added as they sign in.
  const auto same = conversations_.add_user(email.substr(0, email.find('@')), random_text(32));
  if (same != id) {
    throw std::logic_error("demo server: people added out of order");
  }
  return id;
}

// The first channel added becomes a default channel, which later passport accounts are put into;
// the ones after it do not. The flag is claimed under the lock, so two callers cannot both be
// first.
std::int64_t DemoServer::add_channel(const std::string &name, const std::string &topic,
                                     const std::vector<std::int64_t> &members,
                                     const std::string &purpose) {
  const auto id = conversations_.add_conversation(name, "channel", members);
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = !default_taken_;
    default_taken_ = true;
  }
  conversations_.describe(id, topic, purpose, first);
  return id;
}

std::int64_t DemoServer::add_dm(std::int64_t a, std::int64_t b) {
  return conversations_.add_conversation("", "dm", {a, b});
}

// Stores a message that is already sealed and makes it searchable. If the conversations refuse it,
// nothing is indexed and the caller gets nullopt.
std::optional<std::int64_t> DemoServer::add_sealed(std::int64_t conversation, std::int64_t user,
                                                   const json::object &sealed) {
  const auto id = conversations_.add_message(conversation, user, sealed);
  if (id) {
    search_.index(*id, sealed);
  }
  return id;
}

// Gives nullopt both without a token and with one that is unknown or ended, so callers need not
// tell these apart.
std::optional<std::int64_t> DemoServer::user_of(const LoggedRequest &request) const {
  const auto token = bearer(request);
  std::lock_guard lock(mutex_);
  if (auto it = token ? users_.find(*token) : users_.end(); it != users_.end()) {
    return it->second;
  }
  return std::nullopt;
}

// Sends the changed record in two forms: the person's own connections get it whole, all others get
// it without the email. A record without an integer id is not announced.
void DemoServer::announce_user(const json::object &user) {
  const auto *id = user.if_contains("id");
  if (id == nullptr || !id->is_int64()) {
    return;
  }
  // The tokens are copied out so that the mutex is not held while sending. Connections are then
  // told apart by the token in their upgrade target.
  std::set<std::string> own;
  {
    std::lock_guard lock(mutex_);
    for (const auto &[token, owner] : users_) {
      if (owner == id->as_int64()) {
        own.insert(token);
      }
    }
  }
  json::object others = user;
  others.erase("email");
  live_.send_text_to([&](const std::string &target) { return own.contains(token_in(target)); },
                     json::serialize(json::object{{"type", "user.updated"}, {"user", user}}));
  // The exact opposite of the test above, so each connection gets one of the two forms and none
  // gets both.
  live_.send_text_to([&](const std::string &target) { return !own.contains(token_in(target)); },
                     json::serialize(json::object{{"type", "user.updated"}, {"user", others}}));
}

void DemoServer::announce_presence(const json::object &user) {
  const auto *id = user.if_contains("id");
  const auto *away = user.if_contains("away");
  if (id == nullptr || !id->is_int64()) {
    return;
  }
  // Only a true "away" counts as away; a missing or non-boolean value means active. With "away"
  // true the account goes offline and everyone, the person included, is sent "away".
  const bool active = away == nullptr || !away->is_bool() || !away->as_bool();
  dwen().set_online(id->as_int64(), active);
  live_.send_text(json::serialize(json::object{{"type", "presence"},
                                               {"user_id", id->as_int64()},
                                               {"presence", active ? "active" : "away"}}));
}

// Brings the other parts in line after the account part ended some of a user's tokens. Whatever
// this server still maps to the user but the account part no longer lists is lost: it is dropped
// here and from the conversations, and its live connections are told. Tokens go before the message
// does, so a client that reconnects on hearing it is refused by the upgrade gate.
void DemoServer::end_lost_tokens(std::int64_t user) {
  const auto kept = dwen().tokens_of(user);
  std::set<std::string> lost;
  {
    std::lock_guard lock(mutex_);
    for (auto it = users_.begin(); it != users_.end();) {
      if (it->second == user && std::find(kept.begin(), kept.end(), it->first) == kept.end()) {
        lost.insert(it->first);
        // Erasing invalidates the iterator, so the loop goes on from the one returned.
        it = users_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto &token : lost) {
    conversations_.remove_token(token);
  }
  live_.send_text_to([&](const std::string &target) { return lost.contains(token_in(target)); },
                     R"({"type":"session.ended"})");
}

// Runs after the account part accepted a passport with 200, and gives the visitor a local account
// to go with the token in that answer. The first join creates it; later ones with the same account
// text reuse it, so the person keeps their id and messages. If the answer or the statement cannot
// be read, the answer goes out unchanged and no token is recorded.
Scripted DemoServer::passport_joined(const LoggedRequest &request, Scripted joined) {
  const auto answer = object_of(joined.body);
  const auto body = object_of(request.body);
  const auto *passport = body ? body->if_contains("passport") : nullptr;
  // The passport's "body" is JSON text held in a string, so it takes a second parse to reach the
  // fields.
  const auto statement = passport != nullptr && passport->is_object()
                             ? object_of(text_at(passport->as_object(), "body"))
                             : std::nullopt;
  if (!answer || !statement) {
    return joined;
  }
  const std::string account = text_at(*statement, "account");
  const std::string handle = text_at(*statement, "handle");  // "@name@domain"
  const std::string domain = text_at(*statement, "domain");
  const auto name_end = handle.find('@', 1);
  const std::string local_name =
      handle.substr(1, name_end == std::string::npos ? std::string::npos : name_end - 1);
  std::string shown = text_at(*statement, "name");
  if (shown.empty()) {
    shown = local_name;
  }
  const std::string public_key = text_at(*statement, "public_key");
  const std::string signing_key = text_at(*statement, "signing_key");
  const auto *version = statement->if_contains("keys_version");
  const std::int64_t keys_version =
      version != nullptr && version->is_int64() ? version->as_int64() : 1;

  std::optional<std::int64_t> known;
  {
    std::lock_guard lock(mutex_);
    if (auto it = passport_accounts_.find(account); it != passport_accounts_.end()) {
      known = it->second;
    }
  }
  std::int64_t id = 0;
  if (known) {
    id = *known;
  } else {
    // A local account that nobody signs in to with a password: the passport sessions are its
    // only way in.
    const std::string email = local_name + "+" + random_text(6) + "@passport.invalid";
    id = add_user(email, random_text(18), shown);
    // Done only when the account is created, so someone who left a default channel is not put back
    // by joining again.
    for (const auto channel : conversations_.default_channels()) {
      conversations_.add_member(channel, id);
    }
    std::lock_guard lock(mutex_);
    passport_accounts_[account] = id;
  }
  // Applied on every join, not just the first, so keys changed at the home replace the old ones
  // here. The shown name is used only at creation. The made-up email is removed from the record
  // that clients see.
  dwen().edit_account(id, [&](FakeDwen::Account &local) {
    local.public_key = public_key;
    local.signing_key = signing_key;
    local.keys_version = keys_version;
    local.user["handle"] = local_name;
    local.user["public_key"] = public_key;
    local.user["signing_key"] = signing_key;
    local.user["keys_version"] = keys_version;
    local.user["account"] = account;
    local.user["home"] = domain;
    local.user["home_name"] = local_name;
    local.user.erase("email");
  });
  // The conversations keep their own copy of the keys and version, which must match the account
  // just edited.
  conversations_.set_keys(id, public_key, signing_key, keys_version);

  const std::string token = text_at(*answer, "token");
  // The token has to be known in three places: the accounts, the conversations and the map here.
  // Without the last one the upgrade gate would refuse the person's live connection.
  dwen().add_token(token, id, text_at(*body, "device"));
  conversations_.add_token(token, id);
  {
    std::lock_guard lock(mutex_);
    users_[token] = id;
  }
  json::object out = *answer;
  // Read after the edits, so the client gets the local id together with the home keys. The backup
  // is null because the private keys come with the person, not from this server.
  out["user"] = dwen().user(id).value_or(json::object{});
  out["identity"] = json::object{{"public_key", public_key},
                                 {"signing_key", signing_key},
                                 {"key_backup", nullptr},
                                 {"keys_version", keys_version}};
  return reply(200, out);
}

// Answers what the conversations part passes on, or gives nullopt if no part here knows the path.
// File and navigation paths need a known token before anything else; the rest go to the account
// part, and only its successful answers lead to changes in the other parts.
std::optional<Scripted> DemoServer::account_route(const LoggedRequest &request) {
  const std::string path = request.path();
  const std::string &method = request.method;
  const bool files = path == "/api/v1/files" || path.starts_with("/files/") ||
                     path == "/api/v1/saved" || path == "/api/v1/activity" ||
                     path == "/api/v1/threads";
  if (files) {
    const auto user = user_of(request);
    if (!user) {
      return detail::error(401, "You have been signed out. Sign in again.");
    }
    // Navigation is asked first and files second; a path neither takes goes on to the account part
    // below.
    if (auto out = navigation_.handle(request, *user)) {
      return out;
    }
    if (auto out = files_.handle(request)) {
      return out;
    }
  }
  if (method == "GET" && path == "/api/v1/keys/requests") {
    return reply(200, json::object{{"requests", json::array{}}});
  }

  // May be empty, since signing in and registering come without a token. The steps that need a
  // caller check it.
  const auto caller = user_of(request);
  auto out = home_.handle(request);
  // Acts only on a 204, so a refused sign-out leaves the token working everywhere.
  if (out && out->status == 204 && method == "DELETE" && path == "/api/v1/auth/token") {
    // Signed out: the token ends for the conversations and files too.
    const auto token = bearer(request).value_or("");
    conversations_.remove_token(token);
    std::lock_guard lock(mutex_);
    users_.erase(token);
    return out;
  }
  // These requests do not carry the tokens they end, so the lost ones are found by comparing with
  // what the account part still lists.
  if (out && out->status == 204 && caller &&
      ((method == "POST" && path == "/api/v1/me/password") ||
       (method == "DELETE" && path.starts_with("/api/v1/auth/tokens/")))) {
    end_lost_tokens(*caller);
    return out;
  }
  if (!out || out->status != 200) {
    return out;
  }
  // Handled before the body is parsed below, because passport_joined reads both the answer and the
  // request itself.
  if (method == "POST" && path == "/api/v1/auth/passport") {
    return passport_joined(request, std::move(*out));
  }
  auto body = object_of(out->body);
  if (!body) {
    return out;
  }
  if (changes_own_record(method, path)) {
    if (const auto *user = body->if_contains("user"); user != nullptr && user->is_object()) {
      announce_user(user->as_object());
      if (path == "/api/v1/me/away") {
        announce_presence(user->as_object());
      }
    }
    return out;
  }
  if (method == "POST" && (path == "/api/v1/auth/token" || path == "/api/v1/auth/register")) {
    const auto *user = body->if_contains("user");
    const auto *id =
        user != nullptr && user->is_object() ? user->as_object().if_contains("id") : nullptr;
    if (id != nullptr && id->is_int64()) {
      const std::string token = text_at(*body, "token");
      if (path == "/api/v1/auth/register") {
        // A new person: the conversations learn of them under the same id.
        const std::string handle = text_at(user->as_object(), "handle");
        // The account part has already given out its id, so the conversations must arrive at the
        // same one. If they differ, the reply is a 500 and the token is not added to the map here.
        if (conversations_.add_user(handle, token) != id->as_int64()) {
          return detail::error(500, "The new account did not get its place.");
        }
      }
      conversations_.add_token(token, id->as_int64());
      std::lock_guard lock(mutex_);
      users_[token] = id->as_int64();
    }
    return out;
  }
  // The version is taken from the answer, not the request, so the conversations hold the number
  // the account part settled on. seed_person depends on this before it posts.
  if (method == "PUT" && path == "/api/v1/keys/identity") {
    const auto *version = body->if_contains("keys_version");
    if (caller && version != nullptr && version->is_int64()) {
      conversations_.set_keys(*caller, text_at(*body, "public_key"), text_at(*body, "signing_key"),
                              version->as_int64());
    }
    return out;
  }
  if (method == "GET" && path == "/api/v1/bootstrap") {
    const auto *me = body->if_contains("me");
    const auto *id = me != nullptr && me->is_object() ? me->as_object().if_contains("id") : nullptr;
    if (id == nullptr || !id->is_int64()) {
      return out;
    }
    // The account part's conversation list is replaced by the one from the conversations part,
    // with unread and mention counts from navigation. A conversation without counts gets 0 for
    // both, so clients find the fields on each entry.
    json::array conversations = conversations_.conversations_of(id->as_int64());
    const auto all_counts = navigation_.counts_of(id->as_int64());
    for (auto &value : conversations) {
      auto &c = value.as_object();
      const auto counts = all_counts.find(c.at("id").as_int64());
      c["unread"] = counts != all_counts.end() ? counts->second.unread : 0;
      c["mentions"] = counts != all_counts.end() ? counts->second.mentions : 0;
      if (auto *membership = c.if_contains("membership"); membership && membership->is_object()) {
        membership->as_object()["notify"] = "default";
      }
    }
    (*body)["conversations"] = std::move(conversations);
    return reply(200, *body);
  }
  return out;
}

}  // namespace dwen::testing
