// The account half of FakeKeys: prelogin, tokens, registration, identity and the description.
#include "dwen/testing/fake_keys.hpp"

#include <algorithm>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "dwen/proto/codec.hpp"
#include "fake_replies.hpp"

namespace dwen::testing {

namespace json = boost::json;
namespace codec = proto::codec;

namespace {

using detail::body_object;
using detail::error;
using detail::reply;
using detail::text_member;

// Gives 0 to 15, or -1 for any other character, which percent_decode turns into a rejection.
int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;  // lower-case escapes are not what the client sends
}

// Strict: only upper-case %XX escapes, as the client writes them.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Two characters must follow the percent sign. "%4" is refused, since 0 + 2 reaches its size
      // of 2, while "%41" passes and gives 4 * 16 + 1 = 65, the letter A.
      if (i + 2 >= text.size()) {
        return std::nullopt;
      }
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop's own step moves past the last of them.
      i += 2;
    } else {
      // A '+' stays a plus and is not read as a space.
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string random_text(std::size_t bytes) {
  proto::Bytes out(bytes);
  RAND_bytes(out.data(), static_cast<int>(out.size()));
  return codec::b64_encode(out);
}

}  // namespace

FakeKeys::FakeKeys() : FakeKeys(Options{}) {}
FakeKeys::FakeKeys(Options options) : options_(std::move(options)) {}

void FakeKeys::attach(FakeServer &server) {
  // The handler holds a pointer to this object, which must outlive the server's use of it.
  server.set_handler([this](const LoggedRequest &request) { return handle(request); });
}

// Computes the value a client sends in place of its password: PBKDF2 stretches the password into
// 32 bytes, HKDF turns these into 32 more, and the result is base64 text. Salt, iterations and the
// info string must all agree with the client's, or its sign-in is refused.
std::string FakeKeys::derive_auth(const std::string &password, const std::string &salt_b64,
                                  std::uint32_t iterations) {
  // A salt that does not decode is treated as empty.
  const auto salt = codec::b64_decode(salt_b64).value_or(proto::Bytes{});
  std::array<std::uint8_t, 32> stretched{};
  // Gives OpenSSL a valid pointer when the password or salt is empty; the length passed is still
  // 0.
  const unsigned char none = 0;
  // PBKDF2 needs at least one iteration, so 0 is raised to 1.
  PKCS5_PBKDF2_HMAC(password.empty() ? reinterpret_cast<const char *>(&none) : password.data(),
                    static_cast<int>(password.size()), salt.empty() ? &none : salt.data(),
                    static_cast<int>(salt.size()),
                    static_cast<int>(std::max<std::uint32_t>(1, iterations)), EVP_sha256(),
                    static_cast<int>(stretched.size()), stretched.data());
  // HKDF-SHA-256 through OpenSSL's own KDF rather than the codec, so the client's use of the
  // codec is checked against a second implementation.
  std::array<std::uint8_t, 32> auth{};
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  const std::string info = "dwen/auth";
  const std::array<std::uint8_t, 32> zero_salt{};
  // Holds the room available on the way in and the number of bytes written on the way out.
  std::size_t len = auth.size();
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256());
  EVP_PKEY_CTX_set1_hkdf_salt(ctx, zero_salt.data(), static_cast<int>(zero_salt.size()));
  EVP_PKEY_CTX_set1_hkdf_key(ctx, stretched.data(), static_cast<int>(stretched.size()));
  EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char *>(info.data()),
                              static_cast<int>(info.size()));
  EVP_PKEY_derive(ctx, auth.data(), &len);
  EVP_PKEY_CTX_free(ctx);
  // The stretched secret is wiped before returning; OPENSSL_cleanse is used because a plain memset
  // of a dying array may be optimised away.
  OPENSSL_cleanse(stretched.data(), stretched.size());
  return codec::b64_encode(auth);
}

// The salt depends on the email alone, so it comes out the same each time. Prelogin for an unknown
// email and the registration that follows must agree on it, because the client derives its auth
// from the prelogin answer. It uses the first 16 of the digest's 32 bytes.
std::string FakeKeys::salt_for_new(const std::string &email) const {
  const auto digest = codec::sha256(codec::as_bytes("fake keys salt|" + email));
  return codec::b64_encode(proto::ByteView(digest.data(), 16));
}

std::int64_t FakeKeys::add_account(const std::string &email, const std::string &password,
                                   const std::string &handle, std::uint32_t iterations,
                                   const std::string &salt_b64) {
  // Stretching can be slow and uses only the arguments, so it is done before the lock and does not
  // hold up requests.
  const std::string auth = derive_auth(password, salt_b64, iterations);
  std::lock_guard lock(mutex_);
  Account account;
  account.id = next_user_++;
  account.email = email;
  account.handle = handle;
  account.salt = salt_b64;
  account.iterations = iterations;
  account.auth = auth;
  const auto id = account.id;
  accounts_[id] = std::move(account);
  return id;
}

std::int64_t FakeKeys::add_person(const std::string &handle) {
  std::lock_guard lock(mutex_);
  Account account;
  account.id = next_user_++;
  account.handle = handle;
  // find_email skips such an account, so it cannot sign in by email, yet find_id still finds it.
  account.can_sign_in = false;
  const auto id = account.id;
  accounts_[id] = std::move(account);
  return id;
}

void FakeKeys::set_account_member(std::int64_t user, std::optional<std::string> account) {
  std::lock_guard lock(mutex_);
  // at throws std::out_of_range for an unknown id instead of creating an account, as operator[]
  // would.
  accounts_.at(user).account = std::move(account);
}

void FakeKeys::set_identity(std::int64_t user, Identity identity) {
  std::lock_guard lock(mutex_);
  accounts_.at(user).identity = std::move(identity);
}

FakeKeys::Identity FakeKeys::identity(std::int64_t user) const {
  std::lock_guard lock(mutex_);
  return accounts_.at(user).identity;
}

void FakeKeys::fail_server_info(bool fail) {
  std::lock_guard lock(mutex_);
  fail_server_info_ = fail;
}

std::vector<std::string> FakeKeys::live_tokens(std::int64_t user) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // One user may hold several tokens, one for each sign-in that has not been signed out.
  for (const auto &[token, owner] : tokens_) {
    if (owner == user) {
      out.push_back(token);
    }
  }
  return out;
}

int FakeKeys::identity_uploads() const {
  std::lock_guard lock(mutex_);
  return identity_uploads_;
}

// Compares the email exactly, including case. It takes no lock, and the pointer leads straight
// into accounts_, so the mutex must be held while it is used.
FakeKeys::Account *FakeKeys::find_email(const std::string &email) {
  for (auto &[id, account] : accounts_) {
    if (account.can_sign_in && account.email == email) {
      return &account;
    }
  }
  return nullptr;
}

FakeKeys::Account *FakeKeys::find_id(std::int64_t id) {
  auto it = accounts_.find(id);
  return it == accounts_.end() ? nullptr : &it->second;
}

// Finds the account behind the bearer token, or null when the header is missing, has another
// scheme or carries an unknown token. Expects the mutex to be held.
FakeKeys::Account *FakeKeys::caller(const LoggedRequest &request) {
  const auto header = request.header("Authorization");
  if (!header || !header->starts_with("Bearer ")) {
    return nullptr;
  }
  // "Bearer " is 7 characters long, so the token starts at index 7.
  auto it = tokens_.find(header->substr(7));
  return it == tokens_.end() ? nullptr : find_id(it->second);
}

json::value FakeKeys::identity_value(const Identity &identity) {
  json::object out;
  // Generic because the members hold different types. An empty one is written as an explicit null,
  // so a new account's identity still shows all four members.
  auto put = [&](std::string_view key, const auto &value) {
    if (value) {
      out[key] = *value;
    } else {
      out[key] = nullptr;
    }
  };
  put("public_key", identity.public_key);
  put("signing_key", identity.signing_key);
  put("key_backup", identity.key_backup);
  put("keys_version", identity.keys_version);
  return out;
}

json::object FakeKeys::user_record(const Account &account) const {
  json::object user{{"id", account.id}, {"handle", account.handle}, {"name", account.handle}};
  // Left out altogether when unset, unlike the nulls of identity_value.
  if (account.account) {
    user["account"] = *account.account;
  }
  return user;
}

// Registers a new token, by which caller will recognise later requests, and describes the account
// along with it. Earlier tokens stay valid, so a user can be signed in several times over. Expects
// the mutex to be held.
Scripted FakeKeys::signed_reply(Account &account) {
  const std::string token = random_text(32);
  tokens_[token] = account.id;
  return reply(200, json::object{{"token", token},
                                 {"user", user_record(account)},
                                 {"identity", identity_value(account.identity)},
                                 {"device_id", 7},
                                 {"route_secret", "cm91dGU"},
                                 {"expires_at", "2030-01-01T00:00:00Z"}});
}

std::optional<Scripted> FakeKeys::handle(const LoggedRequest &request) {
  // Held for the whole request; the helpers called from here rely on it and must not lock again.
  std::lock_guard lock(mutex_);
  // Goes first because server info, prelogin, sign-in and registration must work without a token.
  // Whatever it leaves unanswered needs a known caller before keys_route sees it.
  if (auto out = session_route(request)) {
    return out;
  }
  Account *account = caller(request);
  if (account == nullptr) {
    return error(401, "Not signed in.");
  }
  return keys_route(request, *account);
}

std::optional<Scripted> FakeKeys::session_route(const LoggedRequest &request) {
  const std::string path = request.path();
  const std::string &method = request.method;
  if (method == "GET" && path == "/api/v1/server") {
    if (fail_server_info_) {
      return error(500, "The description is gone.");
    }
    json::object info{{"name", "Keys"}, {"id", options_.id}, {"registration", "open"}};
    if (options_.home_domain) {
      info["home"] =
          json::object{{"domain", *options_.home_domain}, {"key", ""}, {"passports", true}};
    }
    return reply(200, json::object{{"server", info}});
  }
  if (method == "GET" && path == "/api/v1/auth/prelogin") {
    const std::string query = request.query();
    if (!query.starts_with("email=")) {
      return error(400, "No email.");
    }
    // Everything after the 6 characters of "email=" is taken as the address, so "email=a%40b"
    // gives "a@b" and a further "&x=1" would become part of it.
    const auto email = percent_decode(std::string_view(query).substr(6));
    if (!email) {
      return error(400, "Bad escape.");
    }
    if (Account *account = find_email(*email)) {
      return reply(200, json::object{{"salt", account->salt}, {"iterations", account->iterations}});
    }
    // An unknown email gets the same kind of answer as a known one, with the salt and iterations
    // that registering it would store.
    return reply(200, json::object{{"salt", salt_for_new(*email)},
                                   {"iterations", options_.default_iterations}});
  }
  if (method == "POST" && (path == "/api/v1/auth/token" || path == "/api/v1/auth/register")) {
    const auto body = body_object(request);
    if (!body) {
      return error(400, "The request did not make sense.");
    }
    // A missing or non-string member reads as empty text here, not as an error.
    const std::string email = text_member(*body, "email");
    const std::string auth = text_member(*body, "auth");
    Account *account = find_email(email);
    if (path == "/api/v1/auth/register") {
      if (account != nullptr) {
        return error(409, "That email is already registered.");
      }
      Account made;
      made.id = next_user_++;
      made.email = email;
      made.handle = text_member(*body, "name");
      made.salt = salt_for_new(email);
      made.iterations = options_.default_iterations;
      made.auth = auth;
      // The id is copied first because made is moved from on the next line; the reply is then
      // built from the stored account.
      const auto id = made.id;
      accounts_[id] = std::move(made);
      return signed_reply(accounts_.at(id));
    }
    // The sizes are compared first, since CRYPTO_memcmp reads auth.size() bytes from both sides.
    // Unknown email and wrong password give the same reply.
    if (account == nullptr || account->auth.size() != auth.size() ||
        CRYPTO_memcmp(account->auth.data(), auth.data(), auth.size()) != 0) {
      return error(401, "Wrong email or password.");
    }
    return signed_reply(*account);
  }
  if (path == "/api/v1/auth/token" && method == "DELETE") {
    const auto header = request.header("Authorization");
    // The erase is part of the test: it removes just this token and returns 0 if it was not there,
    // so signing out twice gives 401 the second time.
    if (!header || !header->starts_with("Bearer ") || tokens_.erase(header->substr(7)) == 0) {
      return error(401, "Not signed in.");
    }
    Scripted done;
    done.status = 204;
    return done;
  }
  if (path == "/api/v1/keys/identity" && method == "PUT") {
    // The caller is looked up here because this route runs before the check in handle.
    Account *account = caller(request);
    if (account == nullptr) {
      return error(401, "Not signed in.");
    }
    const auto body = body_object(request);
    if (!body) {
      return error(400, "The request did not make sense.");
    }
    // Counts only uploads that came from a known caller with a JSON object as body.
    ++identity_uploads_;
    Identity &identity = account->identity;
    // Members absent from the body become empty text, not null, so all three optionals are set and
    // can be dereferenced below.
    identity.public_key = text_member(*body, "public_key");
    identity.signing_key = text_member(*body, "signing_key");
    identity.key_backup = text_member(*body, "key_backup");
    // The first upload gives version 1, and each later one adds 1, so 4 becomes 5.
    identity.keys_version = identity.keys_version.value_or(0) + 1;
    // Keeps a history of the public halves for each version; the key backup is not part of it.
    account->published.push_back(
        Published{*identity.keys_version, *identity.public_key, *identity.signing_key});
    return reply(200, identity_value(identity));
  }
  // Tells handle that this is no session route, so it goes on to the token check and keys_route.
  return std::nullopt;
}

}  // namespace dwen::testing
