/*
 * Puts a home server and a joinable server around the plain fake in dwen_. FakeHome::handle offers
 * a request to home_route, then to joined_route, and hands what both decline to dwen_. The home
 * side keeps each user's sealed server list, checks account moves and signs passports; the other
 * side gives out a nonce with a ticket, then takes a passport with proofs over them and opens a
 * session. A passport holds only if its domain is in trusted_, so trust must be called before a
 * user of another home can join. Counters and logs of both sides are kept under mutex_ for tests
 * to read.
 */
#include "dwen/testing/fake_home.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/rand.h>

#include "fake_replies.hpp"

namespace dwen::testing {

namespace json = boost::json;
namespace codec = proto::codec;

namespace {

using detail::object_of;

// What passports of the fake homes are signed over; clients never look inside them.
constexpr std::string_view passport_label = "fake passport|";

Scripted reply(unsigned status, const json::value &body) {
  return Scripted::json(status, json::serialize(body));
}

Scripted error(unsigned status, std::string_view text) {
  return reply(status, json::object{{"error", text}});
}

Scripted no_content() {
  Scripted out;
  out.status = 204;
  return out;
}

std::optional<std::string> text_of(const json::object &object, std::string_view key) {
  const auto *value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return std::string(value->as_string());
}

// The count is of random bytes, not characters: 12 bytes become 16 characters of base64.
std::string random_text(std::size_t bytes) {
  proto::Bytes out(bytes);
  RAND_bytes(out.data(), static_cast<int>(out.size()));
  return codec::b64_encode(out);
}

// Gives an empty string when the header is missing or of another scheme. "Bearer " is seven
// characters long, hence the cut at 7.
std::string bearer(const LoggedRequest &request) {
  const auto header = request.header("Authorization");
  if (!header || !header->starts_with("Bearer ")) {
    return {};
  }
  return header->substr(7);
}

}  // namespace

FakeHome::FakeHome() : FakeHome(Options{}) {}

FakeHome::FakeHome(Options options)
    : options_(std::move(options)), dwen_(options_.info), passport_signer_(codec::generate_key()) {
  // A server that is itself a home accepts its own passports without a call to trust.
  if (options_.info.home_domain) {
    trusted_[*options_.info.home_domain] = passport_signer_.public_key().text();
  }
}

// The handler keeps a pointer to this object, so the FakeHome must outlive the server's use of it.
void FakeHome::attach(FakeServer &server) {
  server.set_handler([this](const LoggedRequest &request) { return handle(request); });
}

std::string FakeHome::passport_key() const {
  return passport_signer_.public_key().text();
}

// Trust goes one way, and a home without a domain is ignored, since a passport is looked up by its
// domain. Calling it again for the same domain replaces the key.
void FakeHome::trust(const FakeHome &home) {
  if (!home.options_.info.home_domain) {
    return;
  }
  std::lock_guard lock(mutex_);
  trusted_[*home.options_.info.home_domain] = home.passport_key();
}

// Nullopt stands both for a user with no entry and for one whose entry was set to nothing.
std::optional<std::string> FakeHome::sealed_list(std::int64_t user) const {
  std::lock_guard lock(mutex_);
  const auto it = lists_.find(user);
  return it == lists_.end() ? std::nullopt : it->second;
}

void FakeHome::set_sealed_list(std::int64_t user, std::optional<std::string> sealed) {
  std::lock_guard lock(mutex_);
  lists_[user] = std::move(sealed);
}

int FakeHome::list_writes() const {
  std::lock_guard lock(mutex_);
  return list_writes_;
}

int FakeHome::passports_issued() const {
  std::lock_guard lock(mutex_);
  return passports_;
}

std::vector<FakeHome::Join> FakeHome::joins() const {
  std::lock_guard lock(mutex_);
  return joins_;
}

std::vector<FakeHome::Move> FakeHome::moves() const {
  std::lock_guard lock(mutex_);
  return moves_;
}

int FakeHome::challenges_issued() const {
  std::lock_guard lock(mutex_);
  return challenges_;
}

std::optional<std::string> FakeHome::moved_account(std::int64_t user) const {
  std::lock_guard lock(mutex_);
  const auto it = moved_.find(user);
  return it == moved_.end() ? std::nullopt : std::optional(it->second.account);
}

std::vector<std::string> FakeHome::passport_tokens() const {
  std::lock_guard lock(mutex_);
  return passport_tokens_;
}

// Later renewals with the old tokens get a 401. local_users_ is left alone, so an account that
// joins again keeps its local id.
void FakeHome::forget_passport_sessions() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

std::vector<std::string> FakeHome::renewed_tokens() const {
  std::lock_guard lock(mutex_);
  return renewed_;
}

// The account behind a home token, as the wrapped server's own "/api/v1/me" gives it.
std::optional<json::object> FakeHome::user_of(const LoggedRequest &request) {
  // Asks the wrapped server in process, with only the Authorization header carried over, so
  // sign-in is decided in one place. Anything but a 200 with a user object counts as not signed
  // in.
  LoggedRequest me;
  me.method = "GET";
  me.target = "/api/v1/me";
  if (const auto header = request.header("Authorization")) {
    me.headers.emplace_back("Authorization", *header);
  }
  const auto answer = dwen_.handle(me);
  if (!answer || answer->status != 200) {
    return std::nullopt;
  }
  auto body = object_of(answer->body);
  if (!body || !body->contains("user") || !body->at("user").is_object()) {
    return std::nullopt;
  }
  return std::move(body->at("user").as_object());
}

// Reads trusted_ without locking, so the caller must hold mutex_. The account, handle and signing
// key are filled in before the signature is checked, which lets a refused join still be logged
// with what it claimed; they mean nothing unless holds is true.
FakeHome::Checked FakeHome::check_passport(const json::value &passport) const {
  Checked out;
  if (!passport.is_object()) {
    return out;
  }
  const auto body_text = text_of(passport.as_object(), "body");
  const auto sig = text_of(passport.as_object(), "sig");
  if (!body_text || !sig) {
    return out;
  }
  const auto body = object_of(*body_text);
  if (!body) {
    return out;
  }
  out.account = text_of(*body, "account").value_or("");
  out.handle = text_of(*body, "handle").value_or("");
  out.signing_key = text_of(*body, "signing_key").value_or("");
  const auto domain = text_of(*body, "domain").value_or("");
  const auto key = trusted_.find(domain);
  if (key == trusted_.end()) {
    return out;
  }
  // The signature covers the label and the body text exactly as received. Parsing the body and
  // serializing it again could change its bytes and break a good signature.
  const auto message =
      codec::concat({codec::as_bytes(passport_label), codec::as_bytes(*body_text)});
  out.holds = codec::ecdsa_verify(key->second, message, *sig).has_value();
  return out;
}

std::optional<Scripted> FakeHome::home_route(const LoggedRequest &request) {
  const std::string path = request.path();
  const std::string &method = request.method;
  const bool list = path == "/api/v1/me/servers" && (method == "GET" || method == "PUT");
  const bool passport = path == "/api/v1/me/passport" && method == "POST";
  const bool identity = path == "/api/v1/keys/identity" && method == "PUT";
  // Other requests leave here, before user_of makes its extra call to the wrapped server.
  if (!options_.info.home_domain || !(list || passport || identity)) {
    return std::nullopt;
  }
  auto user = user_of(request);
  if (!user) {
    return error(401, "Not signed in.");
  }
  const std::int64_t id = user->at("id").as_int64();

  if (identity) {
    auto body = object_of(request.body);
    if (!body || !body->contains("moving")) {
      // Nullopt here and at the end of this branch means "go on", not failure: handle then passes
      // the same request to the wrapped server, which stores the keys.
      return std::nullopt;  // an ordinary upload: the wrapped server takes it
    }
    Move move;
    move.body = *body;
    const json::value &moving = body->at("moving");
    const auto signing_key = text_of(*body, "signing_key");
    if (!moving.is_object() || !signing_key) {
      // Malformed and refused moves are logged too, so a test can see what the client sent.
      std::lock_guard lock(mutex_);
      moves_.push_back(std::move(move));
      return error(400, "The move did not make sense.");
    }
    const auto account = text_of(moving.as_object(), "account");
    const auto proof = text_of(moving.as_object(), "proof");
    const auto *keys_version = moving.as_object().if_contains("keys_version");
    move.statement_handle =
        "@" + std::string(user->at("handle").as_string()) + "@" + *options_.info.home_domain;
    if (account && proof && keys_version != nullptr && keys_version->is_int64()) {
      const auto statement =
          codec::concat({codec::as_bytes("dwen/move|"), codec::as_bytes(*account),
                         codec::as_bytes(move.statement_handle)});
      move.proof_holds = codec::ecdsa_verify(*signing_key, statement, *proof).has_value();
    }
    // Read before move is moved into the log. account and keys_version stay usable afterwards,
    // because they do not refer to the copy of the body held in move.
    const bool holds = move.proof_holds;
    {
      std::lock_guard lock(mutex_);
      moves_.push_back(std::move(move));
      if (holds) {
        moved_[id] = Overrides{*account, keys_version->as_int64()};
      }
    }
    if (!holds) {
      return error(400, "The move proof does not hold.");
    }
    return std::nullopt;  // the keys themselves are stored by the wrapped server
  }

  if (list && method == "GET") {
    std::lock_guard lock(mutex_);
    // A user with no list still gets a 200, with null under "servers".
    const auto it = lists_.find(id);
    json::object body;
    if (it != lists_.end() && it->second) {
      body["servers"] = *it->second;
    } else {
      body["servers"] = nullptr;
    }
    auto out = reply(200, body);
    out.delay = options_.list_delay;
    return out;
  }
  // Only PUT is left at this point. A body without a text under "servers" is refused before the
  // lock, so list_writes_ counts stored lists only.
  if (list) {
    auto body = object_of(request.body);
    const auto sealed = body ? text_of(*body, "servers") : std::nullopt;
    if (!sealed) {
      return error(400, "The list did not make sense.");
    }
    std::lock_guard lock(mutex_);
    lists_[id] = *sealed;
    ++list_writes_;
    return no_content();
  }

  // A passport: who the account is and which key signs for it.
  const auto signing_key = text_of(*user, "signing_key");
  // A passport names the key that signs for the account, so none can be issued until the wrapped
  // server reports one.
  if (!signing_key) {
    return error(409, "This account has no keys yet.");
  }
  std::string account = text_of(*user, "account").value_or("");
  std::int64_t keys_version = 0;
  if (const auto *v = user->if_contains("keys_version"); v != nullptr && v->is_int64()) {
    keys_version = v->as_int64();
  }
  std::lock_guard lock(mutex_);
  // After a proven move the account and key version from that move take the place of what the
  // wrapped server reports.
  if (const auto it = moved_.find(id); it != moved_.end()) {
    account = it->second.account;
    keys_version = it->second.keys_version;
  }
  json::object statement{
      {"account", account},
      {"handle",
       "@" + std::string(user->at("handle").as_string()) + "@" + *options_.info.home_domain},
      {"domain", *options_.info.home_domain},
      {"signing_key", *signing_key},
      {"keys_version", keys_version},
      {"nonce", random_text(12)},
  };
  // What a server that takes the passport needs to know of the person besides: the key to seal
  // their envelopes with and the name to show.
  if (const auto public_key = text_of(*user, "public_key")) {
    statement["public_key"] = *public_key;
  }
  if (const auto name = text_of(*user, "display_name")) {
    statement["name"] = *name;
  }
  // Serialized once, and this one string is both signed and sent. The receiver verifies the text,
  // so the two must be the same bytes.
  const std::string body_text = json::serialize(statement);
  const auto message = codec::concat({codec::as_bytes(passport_label), codec::as_bytes(body_text)});
  ++passports_;
  return reply(200,
               json::object{{"passport",
                             json::object{{"body", body_text},
                                          {"sig", codec::ecdsa_sign(passport_signer_, message)}}}});
}

std::optional<Scripted> FakeHome::joined_route(const LoggedRequest &request) {
  const std::string path = request.path();
  const std::string &method = request.method;

  if (path == "/api/v1/auth/passport" && method == "GET") {
    proto::Bytes nonce(32);
    RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
    const std::string nonce_text = codec::b64_encode(nonce);
    const std::string ticket = random_text(16);
    std::lock_guard lock(mutex_);
    // The nonce is filed under its ticket, and the POST below has to bring back the matching pair.
    tickets_[ticket] = nonce_text;
    ++challenges_;
    return reply(
        200,
        json::object{{"nonce", nonce_text}, {"ticket", ticket}, {"server_id", options_.info.id}});
  }

  if (path == "/api/v1/auth/passport" && method == "POST") {
    auto body = object_of(request.body);
    if (!body) {
      return error(400, "The request did not make sense.");
    }
    const auto *passport = body->if_contains("passport");
    const auto nonce = text_of(*body, "nonce");
    const auto ticket = text_of(*body, "ticket");
    const auto proof = text_of(*body, "proof");
    const auto device = text_of(*body, "device");
    const auto *move = body->if_contains("move");
    // "move" must be present even when there is none to report: null is accepted, a missing key is
    // a 400.
    if (passport == nullptr || !nonce || !ticket || !proof || !device || move == nullptr ||
        !(move->is_null() || move->is_string())) {
      return error(400, "The request did not make sense.");
    }
    // Held until the reply is built, which covers the ticket, the sessions and the call to
    // check_passport.
    std::lock_guard lock(mutex_);
    Join join;
    join.body = *body;
    join.server_id = options_.info.id;
    const auto issued = tickets_.find(*ticket);
    const bool ticket_ok = issued != tickets_.end() && issued->second == *nonce;
    // A ticket is used up by the first attempt that names it, whether or not that attempt
    // succeeds. A second try needs a fresh challenge.
    if (issued != tickets_.end()) {
      tickets_.erase(issued);
    }
    join.nonce = codec::b64_decode(*nonce).value_or(proto::Bytes{});
    const Checked checked = check_passport(*passport);
    join.account = checked.account;
    join.handle = checked.handle;
    join.signing_key = checked.signing_key;
    join.passport_holds = checked.holds;
    // The proof covers the decoded nonce bytes, not their base64 text, and the id of this server,
    // so a proof made for one server id does not hold under another.
    const auto signed_bytes = codec::concat(
        {codec::as_bytes("dwen/join|"), codec::as_bytes(options_.info.id), join.nonce});
    join.proof_holds = !checked.signing_key.empty() &&
                       codec::ecdsa_verify(checked.signing_key, signed_bytes, *proof).has_value();
    if (move->is_string()) {
      const auto statement =
          codec::concat({codec::as_bytes("dwen/move|"), codec::as_bytes(checked.account),
                         codec::as_bytes(checked.handle)});
      // move_holds gets a value only when a move was sent, which lets tests tell "no move" from
      // "move refused".
      join.move_holds =
          !checked.signing_key.empty() &&
          codec::ecdsa_verify(checked.signing_key, statement, std::string(move->as_string()))
              .has_value();
    }
    // All the parts must hold together. A join without a move counts as passing that part, through
    // value_or(true).
    join.accepted =
        ticket_ok && join.passport_holds && join.proof_holds && join.move_holds.value_or(true);
    const bool accepted = join.accepted;
    // Logged before the verdict is returned, so joins also lists the refused ones.
    joins_.push_back(std::move(join));
    if (!accepted) {
      return error(401, "The passport or its proof does not hold.");
    }
    // try_emplace leaves an existing entry as it is, so the same account gets the same local id at
    // each join, and next_local_ advances only for a new account.
    auto [local, made] = local_users_.try_emplace(checked.account, next_local_);
    if (made) {
      ++next_local_;
    }
    const std::int64_t user_id = local->second;
    const std::string token = random_text(32);
    sessions_[token] = user_id;
    passport_tokens_.push_back(token);
    const auto name_end = checked.handle.find('@', 1);
    const std::string name =
        checked.handle.substr(1, name_end == std::string::npos ? std::string::npos : name_end - 1);
    json::object identity{
        {"public_key", nullptr}, {"signing_key", checked.signing_key}, {"key_backup", nullptr}};
    // The key version comes from the passport body, which was verified above, and is left out of
    // the reply when the option is off.
    if (options_.reply_keys_version) {
      const auto passport_body = object_of(passport->as_object().at("body").as_string());
      identity["keys_version"] = passport_body->at("keys_version");
    }
    return reply(200, json::object{{"token", token},
                                   {"user", json::object{{"id", user_id},
                                                         {"handle", name},
                                                         {"name", name},
                                                         {"account", checked.account},
                                                         {"home", checked.handle}}},
                                   {"identity", std::move(identity)},
                                   {"device_id", nullptr},
                                   {"route_secret", nullptr},
                                   {"expires_at", options_.expires_at}});
  }

  if (path == "/api/v1/auth/renew" && method == "POST") {
    const std::string token = bearer(request);
    const auto body = object_of(request.body);
    std::lock_guard lock(mutex_);
    // Renewal needs both a live session and a passport that holds. The token itself stays the
    // same; only the expiry in the reply is new.
    if (!sessions_.contains(token)) {
      return error(401, "Your session has ended.");
    }
    if (!body || !body->contains("passport") || !check_passport(body->at("passport")).holds) {
      return error(401, "The passport does not hold.");
    }
    renewed_.push_back(token);
    return reply(200, json::object{{"expires_at", options_.renewed_until}});
  }
  return std::nullopt;
}

// The order matters for a move: home_route records and checks it, then declines, and the same
// request reaches dwen_.
std::optional<Scripted> FakeHome::handle(const LoggedRequest &request) {
  if (auto out = home_route(request)) {
    return out;
  }
  if (auto out = joined_route(request)) {
    return out;
  }
  return dwen_.handle(request);
}

}  // namespace dwen::testing
