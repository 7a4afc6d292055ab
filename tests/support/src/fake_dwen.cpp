/*
 * Answers the HTTP requests of a chat client from memory, so a client can sign in, load its
 * start-up data and change its account without a real server. A caller seeds accounts, channels,
 * tokens and presence, then attach routes a FakeServer's requests into handle, which takes mutex_
 * and passes them to handle_locked. Sign-in stores a bearer token that later requests are matched
 * against. Helpers that touch the shared maps without locking, such as create_account,
 * signed_reply and signed_in, rely on their caller holding mutex_.
 */
#include "dwen/testing/fake_dwen.hpp"

#include <algorithm>
#include <chrono>
#include <random>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "dwen/core/session/session.hpp"
#include "dwen/i18n/time.hpp"
#include "dwen/proto/codec.hpp"
#include "fake_replies.hpp"

namespace dwen::testing {

namespace json = boost::json;
namespace codec = proto::codec;

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 text outside A to Z pass
// through unchanged.
std::string lower(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// Strips spaces and tabs but not line breaks. Text made only of blanks comes back empty, which is
// how register catches a blank email.
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::string digest_text(std::string_view text) {
  const auto digest = codec::sha256(codec::as_bytes(text));
  return codec::b64_encode(digest);
}

std::string random_text(std::size_t bytes) {
  proto::Bytes out(bytes);
  RAND_bytes(out.data(), static_cast<int>(out.size()));
  return codec::b64_encode(out);
}

// Gives 0 to 15 for a hex digit in either case, so 'B' and 'b' are both 11, and -1 for anything
// else.
int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Malformed escapes are kept as plain text instead of being refused: "%zz" and a trailing "%4"
// come out as they went in, while "a%40b" becomes "a@b" and '+' becomes a space.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: for "%41" at i = 0, 2 < 3 holds, and 4 * 16 + 1 gives
    // 65, 'A'.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i] == '+' ? ' ' : text[i]);
  }
  return out;
}

// Returns the first match, so a repeated name takes its earliest value. The name is compared
// undecoded; only the value is decoded. A bare "email" gives an empty string, while an absent name
// gives nullopt.
std::optional<std::string> query_value(const std::string &query, std::string_view name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    // find returns npos for the last pair, and min turns that into the end of the query. The step
    // to end + 1 then passes query.size() and stops the loop.
    const auto end = std::min(query.find('&', at), query.size());
    const std::string_view pair(query.data() + at, end - at);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return percent_decode(eq == std::string_view::npos ? std::string_view()
                                                         : pair.substr(eq + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

using detail::body_object;
using detail::error;
using detail::reply;
using detail::text_member;

// When a session was made: the clock's time, to the second.
std::string now_text() {
  return i18n::format_rfc3339(std::chrono::floor<std::chrono::seconds>(i18n::now()));
}

}  // namespace

FakeDwen::FakeDwen() : FakeDwen(Info{}) {}
// The cheapest count this process takes: the program's floor in the demo, the fakes' in tests.
FakeDwen::FakeDwen(Info info)
    : info_(std::move(info)), iterations_(core::session::settings().min_iterations) {}

// The handler keeps a bare this, so this object must stay alive and in place for as long as the
// server may call it.
void FakeDwen::attach(FakeServer &server) {
  server.set_handler([this](const LoggedRequest &request) { return handle(request); });
}

// Stretches the password with PBKDF2-HMAC-SHA256 to 32 bytes, then derives the auth value from
// them with HKDF under its own label. Salt text that does not decode counts as an empty salt, and
// a count of 0 is raised to 1.
std::string FakeDwen::derive_auth(const std::string &password, const std::string &salt_text,
                                  std::uint32_t iterations) {
  const auto salt = codec::b64_decode(salt_text).value_or(proto::Bytes{});
  std::array<std::uint8_t, 32> stretched{};
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                    static_cast<int>(salt.size()),
                    static_cast<int>(std::max<std::uint32_t>(1, iterations)), EVP_sha256(),
                    static_cast<int>(stretched.size()), stretched.data());
  const auto auth = codec::hkdf_sha256(stretched, "dwen/auth");
  // The stretched key is as good as the password for deriving the auth value, so it is wiped
  // before the stack memory is reused.
  OPENSSL_cleanse(stretched.data(), stretched.size());
  return codec::b64_encode(proto::ByteView(auth.data(), auth.size()));
}

std::string FakeDwen::salt_for(const std::string &email) const {
  const auto digest = codec::sha256(codec::as_bytes("fake salt|" + lower(trim(email))));
  // Only the first 16 of the digest's 32 bytes are used.
  return codec::b64_encode(proto::ByteView(digest.data(), 16));
}

std::string FakeDwen::auth_for(const std::string &email, const std::string &password) const {
  return derive_auth(password, salt_for(email), iterations_);
}

// Needs mutex_ held. The account is keyed by its lowercased address but keeps the spelling it was
// given. An entry already under that key is replaced, so a caller that must not overwrite checks
// first, as register does.
std::int64_t FakeDwen::create_account(const std::string &email, const std::string &auth,
                                      const std::string &name, bool admin) {
  Account account;
  account.id = next_user_++;
  account.email = trim(email);
  // Only a digest of the auth value is kept; sign-in digests what it receives and compares the
  // two.
  account.auth_digest = digest_text(auth);
  std::string handle = lower(account.email.substr(0, account.email.find('@')));
  account.user = json::object{
      {"id", account.id},
      {"handle", handle},
      {"name", name},
      {"display_name", name},
      {"title", ""},
      {"is_admin", admin},
      {"is_active", true},
      {"avatar_url", nullptr},
      {"status", json::object{{"emoji", ""}, {"text", ""}}},
      {"away", false},
      {"timezone", "UTC"},
      {"email", account.email},
      {"account", "acct-" + std::to_string(account.id)},
  };
  // Copied out first because the next line moves the account away.
  const auto id = account.id;
  accounts_[lower(account.email)] = std::move(account);
  return id;
}

std::int64_t FakeDwen::add_user(const std::string &email, const std::string &password,
                                const std::string &name, bool admin) {
  // The slow key stretching runs before the lock is taken, so it does not hold up requests being
  // answered meanwhile.
  const std::string auth = auth_for(email, password);
  std::lock_guard lock(mutex_);
  return create_account(email, auth, name, admin);
}

std::int64_t FakeDwen::add_channel(const std::string &name, const std::string &topic) {
  std::lock_guard lock(mutex_);
  const auto id = next_channel_++;
  json::object channel{{"id", id},
                       {"kind", "channel"},
                       {"name", name},
                       {"topic", topic},
                       {"is_default", id == 100},
                       {"archived", false},
                       {"unread", 0},
                       {"mentions", 0},
                       {"membership", json::object{{"role", "member"}, {"notify", "default"}}},
                       {"current_epoch", 0},
                       {"needs_rotation", false}};
  channels_.push_back(std::move(channel));
  return id;
}

void FakeDwen::set_online(std::int64_t user_id, bool online) {
  std::lock_guard lock(mutex_);
  // Removing the id first keeps it in the list at most once, however often a user is set online.
  std::erase(online_, user_id);
  if (online) {
    online_.push_back(user_id);
  }
}

// Hands back a copy, so changing it does not alter the stored account; edit_account does that.
std::optional<FakeDwen::Account> FakeDwen::account(const std::string &email) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(lower(trim(email)));
  if (it == accounts_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<json::object> FakeDwen::user(std::int64_t user_id) const {
  std::lock_guard lock(mutex_);
  for (const auto &[email, account] : accounts_) {
    if (account.id == user_id) {
      return account.user;
    }
  }
  return std::nullopt;
}

// Runs edit in place with mutex_ held and returns false, without calling it, when the id is
// unknown. The map key does not follow a changed email, so lookups still go by the old address.
// Replies send account.user, so a field mirrored there has to be changed in both places.
bool FakeDwen::edit_account(std::int64_t user_id, const std::function<void(Account &)> &edit) {
  std::lock_guard lock(mutex_);
  for (auto &[email, account] : accounts_) {
    if (account.id == user_id) {
      edit(account);
      return true;
    }
  }
  return false;
}

// Signs a user in without a request: the token works at once as a bearer token, and each call adds
// a device entry of its own.
void FakeDwen::add_token(const std::string &token, std::int64_t user_id,
                         const std::string &device) {
  std::lock_guard lock(mutex_);
  const auto device_id = next_device_++;
  tokens_[token] = {user_id, device_id};
  devices_.push_back(Device{device_id, user_id, device, now_text()});
}

std::vector<std::string> FakeDwen::tokens_of(std::int64_t user_id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto &[token, owner] : tokens_) {
    if (owner.first == user_id) {
      out.push_back(token);
    }
  }
  return out;
}

// Optional fields that are not set are left out of the object, unlike identity, which writes them
// as null.
json::object FakeDwen::server_info(bool with_kind) const {
  json::object info;
  if (with_kind) {
    info["kind"] = "server";
  }
  info["name"] = info_.name;
  if (info_.icon_url) {
    info["icon_url"] = *info_.icon_url;
  }
  info["id"] = info_.id;
  info["registration"] = info_.registration;
  if (info_.home_domain) {
    info["home"] = json::object{{"domain", *info_.home_domain}, {"key", ""}, {"passports", true}};
  }
  info["accounts_from"] = json::object{{"policy", "any"}, {"homes", json::array{}}};
  return info;
}

json::object FakeDwen::identity(const Account &account) const {
  json::object out;
  // Takes any optional, so the text fields and the numeric version share one path. An account that
  // has not uploaded keys still shows all four members, each null.
  auto put = [&](std::string_view key, const auto &value) {
    if (value) {
      out[key] = *value;
    } else {
      out[key] = nullptr;
    }
  };
  put("public_key", account.public_key);
  put("signing_key", account.signing_key);
  put("key_backup", account.key_backup);
  put("keys_version", account.keys_version);
  return out;
}

// Needs mutex_ held. Each sign-in makes a new token and a new device and leaves earlier ones in
// place, so one account can hold several sessions.
Scripted FakeDwen::signed_reply(Account &account, const std::string &device) {
  const std::string token = random_text(32);
  const auto device_id = next_device_++;
  tokens_[token] = {account.id, device_id};
  devices_.push_back(Device{device_id, account.id, device, now_text()});
  return reply(200, json::object{{"token", token},
                                 {"user", account.user},
                                 {"identity", identity(account)},
                                 {"device_id", device_id},
                                 {"route_secret", nullptr},
                                 {"expires_at", nullptr}});
}

// Goes from token to user id, then from id to account, and gives null if either step fails. The
// pointer leads into accounts_, so it may be used only while mutex_ stays held.
FakeDwen::Account *FakeDwen::signed_in(const LoggedRequest &request) {
  const auto header = request.header("Authorization");
  if (!header || !header->starts_with("Bearer ")) {
    return nullptr;
  }
  // 7 is the length of "Bearer ", whose trailing space and exact case are required.
  auto it = tokens_.find(header->substr(7));
  if (it == tokens_.end()) {
    return nullptr;
  }
  for (auto &[email, account] : accounts_) {
    if (account.id == it->second.first) {
      return &account;
    }
  }
  return nullptr;
}

std::optional<Scripted> FakeDwen::handle(const LoggedRequest &request) {
  std::lock_guard lock(mutex_);
  return handle_locked(request);
}

// Public routes come first, then the session check, then the routes that need an account. Runs
// with mutex_ held, so the state cannot change between looking up a session and using it. nullopt
// means the path is not one handled here.
std::optional<Scripted> FakeDwen::handle_locked(const LoggedRequest &request) {
  const std::string path = request.path();
  const std::string &method = request.method;

  if (method == "GET" && path == "/.well-known/dwen") {
    if (!info_.well_known) {
      return error(404, "Not found.");
    }
    return reply(200, server_info(true));
  }
  if (method == "GET" && path == "/api/v1/server") {
    return reply(200, json::object{{"server", server_info(false)}});
  }
  if (method == "GET" && path == "/api/v1/auth/prelogin") {
    const std::string email = query_value(request.query(), "email").value_or("");
    // Unknown addresses get an answer as well. Running derive_auth with this salt and count gives
    // the same value as auth_for, which is what makes a later sign-in match.
    return reply(200, json::object{{"salt", salt_for(email)}, {"iterations", iterations_}});
  }
  if (method == "POST" && path == "/api/v1/auth/token") {
    const auto body = body_object(request);
    if (!body) {
      return error(400, "The request did not make sense.");
    }
    auto it = accounts_.find(lower(trim(text_member(*body, "email"))));
    const std::string digest = digest_text(text_member(*body, "auth"));
    // The order matters: the account must exist before its digest is read, and the sizes must
    // agree because CRYPTO_memcmp reads digest.size() bytes from both sides. An unknown address
    // and a wrong password give the same reply.
    if (it == accounts_.end() || it->second.auth_digest.size() != digest.size() ||
        CRYPTO_memcmp(it->second.auth_digest.data(), digest.data(), digest.size()) != 0) {
      return error(401, "Wrong email or password.");
    }
    return signed_reply(it->second, text_member(*body, "device"));
  }
  if (method == "POST" && path == "/api/v1/auth/register") {
    const auto body = body_object(request);
    if (!body) {
      return error(400, "The request did not make sense.");
    }
    if (info_.registration != "open") {
      return error(403, "This server does not take new accounts.");
    }
    const std::string email = trim(text_member(*body, "email"));
    const std::string auth = text_member(*body, "auth");
    if (email.empty() || auth.empty()) {
      return error(400, "Email and password are needed.");
    }
    if (accounts_.contains(lower(email))) {
      return error(409, "That email is already registered.");
    }
    create_account(email, auth, trim(text_member(*body, "name")), false);
    // at finds the new entry because create_account files it under the same lowercased, trimmed
    // address.
    return signed_reply(accounts_.at(lower(email)), text_member(*body, "device"));
  }

  // Everything below needs a session.
  const bool known = path == "/api/v1/auth/token" || path == "/api/v1/keys/identity" ||
                     path == "/api/v1/me" || path == "/api/v1/bootstrap" ||
                     path == "/api/v1/auth/tokens" || path == "/api/v1/me/status" ||
                     settings_path(method, path) || me_path(method, path);
  // Unknown paths leave before the session check, so they never turn into a 401. The paths
  // compared by name alone count as known for any method, which lets an unsupported one reach the
  // 405 at the end.
  if (!known) {
    return std::nullopt;
  }
  Account *account = signed_in(request);
  if (account == nullptr) {
    return error(401, "Not signed in.");
  }
  if (method == "DELETE" && path == "/api/v1/auth/token") {
    // The header can be read without a check because signed_in has just accepted it.
    tokens_.erase(request.header("Authorization")->substr(7));
    Scripted done;
    done.status = 204;
    return done;
  }
  if (path == "/api/v1/keys/identity") {
    if (method == "GET") {
      return reply(200, identity(*account));
    }
    if (method == "PUT") {
      const auto body = body_object(request);
      if (!body) {
        return error(400, "The request did not make sense.");
      }
      account->public_key = text_member(*body, "public_key");
      account->signing_key = text_member(*body, "signing_key");
      account->key_backup = text_member(*body, "key_backup");
      // The first upload gives version 1, since a missing version counts as 0, and each later one
      // adds 1.
      account->keys_version = account->keys_version.value_or(0) + 1;
      // The public parts are copied into the user object, which bootstrap sends to everyone. The
      // key backup is left out and is returned only through identity, to its owner.
      account->user["public_key"] = *account->public_key;
      account->user["signing_key"] = *account->signing_key;
      account->user["keys_version"] = *account->keys_version;
      return reply(200, identity(*account));
    }
  }
  if (method == "GET" && path == "/api/v1/me") {
    return reply(200, json::object{{"user", account->user}});
  }
  if (me_path(method, path)) {
    return me_route(*account, request);
  }
  if (method == "PUT" && path == "/api/v1/me/status") {
    return put_status(*account, request);
  }
  if (settings_path(method, path)) {
    return settings_route(*account, request);
  }
  if (method == "GET" && path == "/api/v1/auth/tokens") {
    // at cannot throw here: signed_in found this same token under the same lock.
    const auto current = tokens_.at(request.header("Authorization")->substr(7)).second;
    json::array list;
    for (const auto &device : devices_) {
      if (device.user_id == account->id) {
        list.push_back(json::object{{"id", device.id},
                                    {"name", device.name},
                                    {"created_at", device.created_at},
                                    {"last_used_at", nullptr},
                                    {"current", device.id == current}});
      }
    }
    return reply(200, json::object{{"tokens", std::move(list)}});
  }
  if (method == "GET" && path == "/api/v1/bootstrap") {
    json::array users;
    for (const auto &[email, other] : accounts_) {
      // Works on a copy, so removing the email changes only this reply. Callers see their own
      // address but nobody else's.
      json::object user = other.user;
      if (other.id != account->id) {
        user.erase("email");
      }
      users.push_back(std::move(user));
    }
    json::array conversations;
    for (const auto &channel : channels_) {
      conversations.push_back(channel);
    }
    json::array active;
    for (auto id : online_) {
      active.push_back(id);
    }
    return reply(200, json::object{{"server", server_info(false)},
                                   {"me", account->user},
                                   {"users", std::move(users)},
                                   {"conversations", std::move(conversations)},
                                   {"presence", json::object{{"active", std::move(active)}}},
                                   {"saved_ids", json::array{}},
                                   {"thread_unreads", json::object{}},
                                   {"limits", json::object{{"max_upload", 26214400}}}});
  }
  // Reached by a signed-in request whose path is known but whose method no branch took, such as
  // GET on /api/v1/auth/token.
  return error(405, "That method is not allowed here.");
}

}  // namespace dwen::testing
