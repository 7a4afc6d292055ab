// Signing in, registering, opening the account's identity, and the sessions made from it.
//
// The network operations are asio awaitables that run inside an I/O job. Password stretching runs
// on a blocking executor, never on the job's own worker: the desktop hands its runtime's blocking
// pool to set_blocking_executor at start; without that a small pool of the core is used.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/keys/identity.hpp"
#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/core/keys/vault.hpp"

namespace dwen::core::session {

namespace asio = boost::asio;
using api::ApiCtx;
using api::ApiError;
using api::Result;

// The reply of the prelogin request.
struct Prelogin {
  std::string salt;  // base64url
  std::uint32_t iterations = 0;
};

// One open session.
struct Session {
  ApiCtx api;                            // carries the session's token
  std::optional<std::string> server_id;  // as remembered at sign-in
  keyring::Shared keyring;
  std::int64_t user_id = 0;
};

// What a sign-in or registration gives.
struct SignedIn {
  Session session;
  vault::Saved saved;
  std::optional<vault::Home> home;  // when the server is a home for accounts
};

// ---- Blocking work ----------------------------------------------------------------------------

// Where CPU-heavy steps run. Set once at start by the application (its blocking pool); later
// calls replace it.
void set_blocking_executor(asio::any_io_executor executor);
asio::any_io_executor blocking_executor();

// A person's "Cancel" of a job that stretches a password: set from any thread, it stops the
// stretching between runs of rounds, and the job ends with the runtime's text of a cancelled
// operation.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// ---- Prelogin ----------------------------------------------------------------------------------

// Every byte other than A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// Asks for the email's salt and iteration count and stretches the password on the blocking
// executor. The email is trimmed of Unicode white space; the password is used as typed.
asio::awaitable<Result<identity::Secrets>> prelogin(ApiCtx ctx, std::string email,
                                                    std::string password, StopFlag stop = nullptr);

// The most rounds of stretching a server may ask for. The server chooses its cost, but a person
// waits for every round at each sign-in and twice at a password change: ten million rounds take
// about two seconds on a current desktop core and some twenty on a slow laptop's, which is the
// most anyone would sit through (and some fifteen times the 600,000 rounds recommended for
// PBKDF2-HMAC-SHA-256 today). The 32-bit range the answer allows reaches minutes of work.
inline constexpr std::uint32_t max_iterations = 10'000'000;

// The session layer's options, read by each stretching as it starts. The server chooses how
// costly its stretching is, and the login secret it gets is only as hard to guess as that cost
// makes it (the server also keeps the key backup the password opens), so a cheap answer is
// refused rather than used.
struct Settings {
  // The fewest rounds of stretching taken: the floor recommended for PBKDF2 some years ago, well
  // under what current advice asks, so that every server that follows any of it is taken.
  std::uint32_t min_iterations = 100'000;
  // The shortest salt taken, in bytes: a shorter one lets one guessing run serve many accounts.
  std::size_t min_salt = 16;
  friend bool operator==(const Settings &, const Settings &) = default;
};
// Replaces the settings from the next stretching on (any thread).
void set_settings(Settings settings);
Settings settings();

// The refusal of an answer whose count is below the floor of settings() or above max_iterations:
// "The server asks for {n} rounds of password stretching. This app takes from {min} to {max}."
// (its singular for one round; the numbers grouped as the locale groups them)
// without status; none for a count that is taken.
std::optional<ApiError> refused_iterations(std::uint32_t iterations);

// The refusal of a salt shorter than the floor of settings(): "The server gives your password a
// salt of {n} bytes. This app takes at least {min}, so your password was not used." without
// status; none for a salt that is taken.
std::optional<ApiError> refused_salt(std::size_t bytes);

// The refusal of an answer weaker than one taken before for the same account: fewer rounds than
// `before`, or a shorter salt (a salt that does not decode counts as empty). "The server asks for
// weaker password stretching than before, so your password was not used." without status; none
// for an answer that is as strong or stronger.
std::optional<ApiError> refused_drop(const Prelogin &before, const Prelogin &now);
std::string text_weaker_stretching();

// The two halves of prelogin, for callers that look at the server's answer before stretching:
// the request alone (the email trimmed as above), and the stretching of a password with an
// answer on the blocking executor (a salt that is not base64url, or a refused count, fails before
// any work).
asio::awaitable<Result<Prelogin>> fetch_prelogin(ApiCtx ctx, std::string email);
asio::awaitable<Result<identity::Secrets>> stretch(Prelogin answer, std::string password,
                                                   StopFlag stop = nullptr);

// ---- Sign-in, registration, identity -----------------------------------------------------------

// `before` is what the stored session of this server remembers of its last sign-in: when it is
// for the same email (compared in lower case), an answer with fewer rounds or a shorter salt is
// refused before the password is stretched (refused_drop). The saved session of the result
// remembers this answer in its place.
asio::awaitable<Result<SignedIn>> sign_in(std::string address, std::string email,
                                          std::string password, std::string device,
                                          StopFlag stop = nullptr,
                                          std::optional<vault::Stretch> before = std::nullopt);
// Creating an account ("register" is a reserved word in C++).
asio::awaitable<Result<SignedIn>> register_account(std::string address, std::string name,
                                                   std::string email, std::string password,
                                                   std::string device, StopFlag stop = nullptr);

// Opens the identity of a fresh sign-in reply: the key backup when the record holds one (the
// published keys must match it), new keys when the record holds no key material at all, an error
// for anything in between. A failure ends the reply's token at the server before it is reported.
asio::awaitable<Result<SignedIn>> open_identity(ApiCtx ctx, records::Signed signed_reply,
                                                const identity::Secrets &secrets);

// GET "/api/v1/server".
asio::awaitable<Result<records::ServerInfo>> server_info(ApiCtx ctx);

// DELETE "/api/v1/auth/token" with the context's token.
asio::awaitable<Result<void>> sign_out(ApiCtx ctx);

// codec::key_id of the signing key's SubjectPublicKeyInfo DER.
std::string signing_key_id(const identity::IdentityKeys &keys);

// At a stored session's first load: an error when the server reports another id than the one
// stored, or none at all once one is stored.
std::optional<ApiError> identity_changed_text(const std::optional<std::string> &stored,
                                              const records::ServerInfo &info);

// ---- Sessions ----------------------------------------------------------------------------------

// Builds the stored session of a fresh sign-in and opens it.
Result<std::pair<Session, vault::Saved>> finish_sign_in(ApiCtx ctx, records::Signed signed_reply,
                                                        const identity::IdentityKeys &keys,
                                                        std::int64_t keys_version,
                                                        std::optional<std::string> server_id,
                                                        std::optional<std::string> home);

// Opens a stored session: its tunnel first (when reached through a Connect), its context, its
// keys and its keyring (which reads the trust file). No network I/O.
Result<Session> open_saved(const vault::Saved &saved);

}  // namespace dwen::core::session

template <> struct dwen::proto::json::Record<dwen::core::session::Prelogin> {
  using T = dwen::core::session::Prelogin;
  static constexpr std::string_view what = "prelogin";
  static constexpr auto fields =
      std::tuple{field("salt", &T::salt), field("iterations", &T::iterations)};
};
