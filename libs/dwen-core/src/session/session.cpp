/*
 * Turns an address, email and password into an open session, and rebuilds one from a saved record.
 * Sign-in and registration share one path: fetch the salt and round count, refuse weak values,
 * stretch the password on a blocking executor, post the derived auth value, then open or create
 * the identity keys. finish_sign_in packs the outcome into a saved record and opens it through
 * open_saved, so fresh and stored records take the same way. If the key setup fails after a token
 * was issued, that token is signed out. The executor and the floors for stretching are
 * process-wide, each under its own mutex.
 */
#include "dwen/core/session/session.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include "dwen/core/keys/message.hpp"
#include "dwen/core/reach/tunnels.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"

namespace dwen::core::session {

namespace codec = proto::codec;

namespace {

std::mutex blocking_mutex;
std::optional<asio::any_io_executor> blocking;

ApiError plain_error(std::string message) {
  return ApiError{std::move(message), std::nullopt};
}

std::string trimmed(std::string_view text) {
  return std::string(i18n::trim_white_space(text));
}

// Together with full_key_material this splits accounts into three: none of the four fields, all
// four, or a mix. settle_identity creates keys only in the first case.
bool no_key_material(const records::IdentityInfo &info) {
  return !info.public_key && !info.signing_key && !info.key_backup && !info.keys_version;
}

bool full_key_material(const records::IdentityInfo &info) {
  return info.public_key && info.signing_key && info.key_backup && info.keys_version;
}

}  // namespace

// ---- Blocking work ----------------------------------------------------------------------------

void set_blocking_executor(asio::any_io_executor executor) {
  std::lock_guard lock(blocking_mutex);
  blocking = std::move(executor);
}

// Creates a pool of two threads on first use unless an executor was set before; the lock keeps two
// first callers from racing on the optional. A later set_blocking_executor changes what new jobs
// get, while jobs already posted stay where they are.
asio::any_io_executor blocking_executor() {
  std::lock_guard lock(blocking_mutex);
  if (!blocking) {
    // Never shut down: jobs may still be waiting on it when the program ends.
    static auto *pool = new asio::thread_pool(2);
    blocking = pool->get_executor();
  }
  return *blocking;
}

// ---- Prelogin ----------------------------------------------------------------------------------

std::string percent_encode(std::string_view text) {
  static constexpr const char *hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because a negative char would make the shift below index before the hex table:
    // 0xC3 has to give 12 and 3, so "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                      byte == '~';
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 15]);
    }
  }
  return out;
}

// Trims the address before encoding it. sign_in_with later sends the same trimmed form, so the
// salt and the sign-in refer to one address.
asio::awaitable<Result<Prelogin>> fetch_prelogin(ApiCtx ctx, std::string email) {
  const std::string path = "/api/v1/auth/prelogin?email=" + percent_encode(trimmed(email));
  co_return co_await api::get<Prelogin>(std::move(ctx), path);
}

namespace {

// Plain words, read without a lock by every stretching; set together under the lock.
std::mutex settings_mutex;
std::atomic<std::uint32_t> floor_iterations{Settings{}.min_iterations};
std::atomic<std::size_t> floor_salt{Settings{}.min_salt};

// Counts decoded bytes, not base64 characters. Text that does not decode counts as 0, so
// refused_drop sees it as shorter than any salt with content.
std::size_t salt_size(std::string_view salt) {
  const auto bytes = codec::b64_decode(salt);
  return bytes ? bytes->size() : 0;
}

}  // namespace

void set_settings(Settings settings) {
  std::lock_guard lock(settings_mutex);
  floor_iterations.store(settings.min_iterations);
  floor_salt.store(settings.min_salt);
}

Settings settings() {
  std::lock_guard lock(settings_mutex);
  return Settings{floor_iterations.load(), floor_salt.load()};
}

std::optional<ApiError> refused_iterations(std::uint32_t iterations) {
  // PBKDF2 needs one round at least, whatever the floor says.
  const std::uint32_t least = std::max<std::uint32_t>(1, settings().min_iterations);
  // Both ends are included. With a floor of 0 the lower bound is still 1, so 0 rounds is refused;
  // the upper bound keeps a server from tying up a blocking thread with a huge count.
  if (iterations >= least && iterations <= max_iterations) {
    return std::nullopt;
  }
  return plain_error(i18n::fill_placeholders(
      i18n::t_plural("The server asks for {n} round of password stretching. This app takes from "
                     "{min} to {max}.",
                     "The server asks for {n} rounds of password stretching. This app takes from "
                     "{min} to {max}.",
                     iterations),
      {{"n", i18n::format_number(iterations, 0)},
       {"min", i18n::format_number(least, 0)},
       {"max", i18n::format_number(max_iterations, 0)}}));
}

std::optional<ApiError> refused_salt(std::size_t bytes) {
  const std::size_t least = settings().min_salt;
  if (bytes >= least) {
    return std::nullopt;
  }
  return plain_error(i18n::fill_placeholders(
      i18n::t_plural("The server gives your password a salt of {n} byte. This app takes at least "
                     "{min}, so your password was not used.",
                     "The server gives your password a salt of {n} bytes. This app takes at least "
                     "{min}, so your password was not used.",
                     bytes),
      {{"n", i18n::format_number(static_cast<double>(bytes), 0)},
       {"min", i18n::format_number(static_cast<double>(least), 0)}}));
}

std::string text_weaker_stretching() {
  return i18n::t(
      "The server asks for weaker password stretching than before, so your password was not used.");
}

// Compares the server's present answer with an earlier one. Equal or stronger passes, and a drop
// in either value is enough to refuse: 600000 rounds before and 599999 now fails even with a
// longer salt.
std::optional<ApiError> refused_drop(const Prelogin &before, const Prelogin &now) {
  if (now.iterations < before.iterations || salt_size(now.salt) < salt_size(before.salt)) {
    return plain_error(text_weaker_stretching());
  }
  return std::nullopt;
}

// Checks the parameters before any derivation starts, then runs it on blocking_executor while the
// calling coroutine is suspended. This frame's password is wiped on each refusal and, on the way
// forward, right after the task has taken its copy.
asio::awaitable<Result<identity::Secrets>> stretch(Prelogin answer, std::string password,
                                                   StopFlag stop) {
  auto salt = codec::b64_decode(answer.salt);
  if (!salt) {
    codec::secure_clear(password.data(), password.capacity());
    co_return std::unexpected(api::codec_error(salt.error()));
  }
  const std::uint32_t iterations = answer.iterations;
  auto refused = refused_iterations(iterations);
  if (!refused) {
    refused = refused_salt(salt->size());
  }
  if (refused) {
    codec::secure_clear(password.data(), password.capacity());
    co_return std::unexpected(std::move(*refused));
  }
  // The task dereferences stop unconditionally, so a caller without a flag gets one that stays
  // false. The task shares ownership, which keeps the flag alive while the pool thread reads it.
  if (!stop) {
    stop = std::make_shared<std::atomic<bool>>(false);
  }
  // The task holds its copy in bytes that are wiped when they go (a moved short text would stay
  // behind in the string object's own buffer), and this frame's text is wiped whole.
  auto task = [password = codec::SecretBytes(codec::as_bytes(password)), salt = std::move(*salt),
               iterations, stop]() mutable -> asio::awaitable<std::optional<identity::Secrets>> {
    const std::string_view text(reinterpret_cast<const char *>(password.data()), password.size());
    co_return identity::derive_secrets(text, salt, iterations, *stop);
  };
  codec::secure_clear(password.data(), password.capacity());
  password.clear();
  try {
    auto secrets =
        co_await asio::co_spawn(blocking_executor(), std::move(task), asio::use_awaitable);
    if (!secrets) {
      // Stopped by the person: the runtime's own words for a cancelled operation.
      co_return std::unexpected(
          plain_error(boost::system::error_code(asio::error::operation_aborted).message()));
    }
    co_return std::move(*secrets);
  } catch (const std::exception &failure) {
    co_return std::unexpected(plain_error(failure.what()));
  }
}

asio::awaitable<Result<identity::Secrets>> prelogin(ApiCtx ctx, std::string email,
                                                    std::string password, StopFlag stop) {
  auto reply = co_await fetch_prelogin(std::move(ctx), std::move(email));
  if (!reply) {
    codec::secure_clear(password.data(), password.capacity());
    co_return std::unexpected(std::move(reply.error()));
  }
  auto secrets = co_await stretch(std::move(*reply), std::string(password), std::move(stop));
  codec::secure_clear(password.data(), password.capacity());
  co_return secrets;
}

// ---- Sign-in, registration, identity -----------------------------------------------------------

namespace {

bool same_email(std::string_view a, std::string_view b) {
  return i18n::to_lower(a) == i18n::to_lower(b);
}

// The common body of sign_in and register_account, which differ in the path, the fields already in
// body_head and whether an earlier stretch can be given. The server gets the derived auth value,
// not the password itself. The order matters: the prelogin answer is judged before anything is
// derived from the password.
asio::awaitable<Result<SignedIn>> sign_in_with(std::string address, std::string email,
                                               std::string password, std::string path,
                                               boost::json::object body_head, std::string device,
                                               StopFlag stop,
                                               std::optional<vault::Stretch> before) {
  ApiCtx ctx = api::connect(address, std::nullopt);
  auto answer = co_await fetch_prelogin(ctx, email);
  if (!answer) {
    codec::secure_clear(password.data(), password.capacity());
    co_return std::unexpected(std::move(answer.error()));
  }
  const std::string sent_email = trimmed(email);
  if (before && same_email(before->email, sent_email)) {
    if (auto refused = refused_drop(Prelogin{before->salt, before->iterations}, *answer)) {
      codec::secure_clear(password.data(), password.capacity());
      co_return std::unexpected(std::move(*refused));
    }
  }
  // Taken here because the next line moves the answer away. It reaches the saved record only after
  // the whole sign-in succeeds, so a failed attempt records nothing.
  vault::Stretch seen{sent_email, answer->iterations, answer->salt};
  auto secrets = co_await stretch(std::move(*answer), std::string(password), std::move(stop));
  codec::secure_clear(password.data(), password.capacity());
  if (!secrets) {
    co_return std::unexpected(std::move(secrets.error()));
  }
  boost::json::object body = std::move(body_head);
  body["email"] = sent_email;
  body["auth"] = secrets->auth;
  body["device"] = device;
  auto signed_reply = co_await api::post_signed(ctx, std::move(path), std::move(body));
  if (!signed_reply) {
    co_return std::unexpected(std::move(signed_reply.error()));
  }
  auto out = co_await open_identity(std::move(ctx), std::move(*signed_reply), *secrets);
  if (out) {
    out->saved.stretch = std::move(seen);
  }
  co_return out;
}

// Everything of open_identity after the token-carrying context is made.
asio::awaitable<Result<SignedIn>> settle_identity(ApiCtx authed, records::Signed signed_reply,
                                                  const identity::Secrets &secrets) {
  const std::int64_t user_id = signed_reply.user.id;
  const records::IdentityInfo &info = signed_reply.identity;
  std::optional<identity::IdentityKeys> keys;
  std::int64_t keys_version = 0;
  // All four fields are there: an existing account, whose keys come out of the backup with the
  // backup key stretched from the password. If that fails the sign-in ends; no new keys are
  // generated in their place.
  if (full_key_material(info)) {
    auto opened = identity::open_key_backup(*info.key_backup, secrets.backup_key, user_id);
    if (!opened) {
      co_return std::unexpected(
          plain_error(i18n::t("Your keys could not be opened with that password.")));
    }
    // The backup must hold the keys the server publishes for this version; anything else would
    // sign and open with keys nobody else uses.
    if (identity::ecdh_public_key(*opened) != *info.public_key ||
        identity::signing_public_key(*opened) != *info.signing_key) {
      co_return std::unexpected(plain_error(
          i18n::t("The keys in your backup do not match the keys this server publishes for "
                  "you.")));
    }
    keys.emplace(std::move(*opened));
    keys_version = *info.keys_version;
  } else if (no_key_material(info)) {
    // An account without keys gets two fresh ones here, for ECDH and for signing. The request
    // carries their public halves and the backup made with the password's backup key.
    identity::IdentityKeys fresh{codec::generate_key(), codec::generate_key()};
    boost::json::object body;
    body["public_key"] = identity::ecdh_public_key(fresh);
    body["signing_key"] = identity::signing_public_key(fresh);
    body["key_backup"] = identity::make_key_backup(fresh, secrets.backup_key, user_id);
    // A failed upload must end the sign-in: otherwise this device would go on with keys that the
    // server neither publishes nor can hand to the next device.
    auto uploaded = co_await api::put_identity(authed, std::move(body));
    if (!uploaded) {
      co_return std::unexpected(std::move(uploaded.error()));
    }
    // The version goes into the saved record and the keyring, so keys without a number are refused
    // rather than kept under the initial 0.
    if (!uploaded->keys_version) {
      co_return std::unexpected(plain_error(i18n::t("The server did not number the new keys.")));
    }
    keys.emplace(std::move(fresh));
    keys_version = *uploaded->keys_version;
  } else {
    // Replacing a partial record would throw away the account's identity and with it every
    // message sealed for it, so nothing is made or uploaded.
    co_return std::unexpected(plain_error(
        i18n::t("This account's keys at the server are incomplete, so they were not replaced. "
                "Ask the server's admin for help.")));
  }

  // A failed answer does not stop the sign-in: home and server_id then stay empty, and
  // identity_changed_text has no stored id to compare.
  auto description = co_await server_info(authed);
  std::optional<vault::Home> home;
  std::optional<std::string> server_id;
  if (description) {
    if (description->home) {
      vault::Home made;
      made.server = authed.server;
      made.token = signed_reply.token;
      made.handle = "@" + signed_reply.user.handle + "@" + description->home->domain;
      made.domain = description->home->domain;
      made.account = signed_reply.user.account ? *signed_reply.user.account : signing_key_id(*keys);
      made.listk = codec::b64_encode(secrets.list_key);
      made.ecdh = codec::encode_private_key(keys->ecdh);
      made.sign = codec::encode_private_key(keys->sign);
      made.keys_version = keys_version;
      home = std::move(made);
    }
    if (!description->id.empty()) {
      server_id = description->id;
    }
  }
  // signed_reply and authed are moved away here; info refers into signed_reply, so it must not be
  // read below. The home made above travels beside the record in SignedIn, which is why the
  // record's own home is passed as empty.
  auto finished = finish_sign_in(std::move(authed), std::move(signed_reply), *keys, keys_version,
                                 std::move(server_id), std::nullopt);
  if (!finished) {
    co_return std::unexpected(std::move(finished.error()));
  }
  co_return SignedIn{std::move(finished->first), std::move(finished->second), std::move(home)};
}

}  // namespace

asio::awaitable<Result<SignedIn>> sign_in(std::string address, std::string email,
                                          std::string password, std::string device, StopFlag stop,
                                          std::optional<vault::Stretch> before) {
  return sign_in_with(std::move(address), std::move(email), std::move(password),
                      "/api/v1/auth/token", {}, std::move(device), std::move(stop),
                      std::move(before));
}

asio::awaitable<Result<SignedIn>> register_account(std::string address, std::string name,
                                                   std::string email, std::string password,
                                                   std::string device, StopFlag stop) {
  boost::json::object head;
  head["name"] = trimmed(name);
  return sign_in_with(std::move(address), std::move(email), std::move(password),
                      "/api/v1/auth/register", std::move(head), std::move(device), std::move(stop),
                      std::nullopt);
}

// Runs the key setup with the new token and signs that token out if the setup fails. secrets is
// taken by reference, so the caller must keep it alive until this coroutine has finished, as
// sign_in_with does by awaiting it from the frame that owns it.
asio::awaitable<Result<SignedIn>> open_identity(ApiCtx ctx, records::Signed signed_reply,
                                                const identity::Secrets &secrets) {
  ApiCtx authed = api::with_token(ctx, signed_reply.token);
  // Copied before the move, because sign_out needs the token after settle_identity has consumed
  // its context.
  ApiCtx cleanup = authed;
  auto out = co_await settle_identity(std::move(authed), std::move(signed_reply), secrets);
  // The outcome of sign_out is dropped, so the caller sees the error that ended the sign-in and
  // not one from the cleanup.
  if (!out) {
    // The server issued a token that nothing will use or end otherwise.
    (void)co_await sign_out(std::move(cleanup));
  }
  co_return out;
}

asio::awaitable<Result<records::ServerInfo>> server_info(ApiCtx ctx) {
  auto reply = co_await api::get<records::Server>(std::move(ctx), "/api/v1/server");
  if (!reply) {
    co_return std::unexpected(std::move(reply.error()));
  }
  co_return std::move(reply->server);
}

asio::awaitable<Result<void>> sign_out(ApiCtx ctx) {
  return api::send_checked(std::move(ctx), api::Method::Delete, "/api/v1/auth/token");
}

// Derived from the DER form of the public half alone, so each device that opens the same backup
// gets the same id.
std::string signing_key_id(const identity::IdentityKeys &keys) {
  return codec::key_id(keys.sign.public_key().der());
}

std::optional<ApiError> identity_changed_text(const std::optional<std::string> &stored,
                                              const records::ServerInfo &info) {
  // A record without an id has nothing to compare, for instance when server_info failed at
  // sign-in, so it passes. With "a1" stored, both "b2" and an empty id give the warning.
  if (!stored || stored->empty()) {
    return std::nullopt;
  }
  // Once an id is stored, a server that stops naming itself is as suspect as one with another
  // name.
  if (info.id == *stored) {
    return std::nullopt;
  }
  return plain_error(
      i18n::t("This server's identity changed since you added it, so it may not be the same "
              "server. Ask its admin: if they set it up again, sign out of it and add it again."));
}

// ---- Sessions ----------------------------------------------------------------------------------

Result<std::pair<Session, vault::Saved>> finish_sign_in(ApiCtx ctx, records::Signed signed_reply,
                                                        const identity::IdentityKeys &keys,
                                                        std::int64_t keys_version,
                                                        std::optional<std::string> server_id,
                                                        std::optional<std::string> home) {
  // Fills the record first and then opens the session from it, so the encoded keys have been
  // decoded once before the caller gets the record. If the opening fails, the caller receives the
  // error and no record.
  vault::Saved saved;
  saved.server = ctx.server;
  saved.token = signed_reply.token;
  saved.user_id = signed_reply.user.id;
  saved.keys_version = keys_version;
  saved.ecdh = codec::encode_private_key(keys.ecdh);
  saved.sign = codec::encode_private_key(keys.sign);
  // Both parts are needed, and the id must fit: a value over 9223372036854775807 would turn
  // negative in the cast. Otherwise via stays unset and open_saved opens no tunnel.
  if (signed_reply.device_id && signed_reply.route_secret &&
      *signed_reply.device_id <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    saved.via =
        reach::use_device_admission(ctx.server, static_cast<std::int64_t>(*signed_reply.device_id),
                                    std::move(*signed_reply.route_secret));
  }
  saved.server_id = std::move(server_id);
  saved.home = std::move(home);
  saved.expires_at = std::move(signed_reply.expires_at);
  auto session = open_saved(saved);
  if (!session) {
    return std::unexpected(std::move(session.error()));
  }
  return std::pair{std::move(*session), std::move(saved)};
}

Result<Session> open_saved(const vault::Saved &saved) {
  // The tunnel comes up before the context is made, and its failure ends the opening rather than
  // falling back to a connection without it.
  if (saved.via) {
    if (auto tunnel = reach::open_tunnel(*saved.via); !tunnel) {
      return std::unexpected(plain_error(reach::local_connection_text(tunnel.error())));
    }
  }
  ApiCtx ctx = api::connect(saved.server, saved.token);
  auto ecdh = codec::decode_private_key(saved.ecdh);
  if (!ecdh) {
    return std::unexpected(api::codec_error(ecdh.error()));
  }
  auto sign = codec::decode_private_key(saved.sign);
  if (!sign) {
    return std::unexpected(api::codec_error(sign.error()));
  }
  Session out;
  // ctx is still needed here, so the move into out.api has to come after this call.
  out.keyring = keyring::new_keyring_state(ctx, saved.user_id, saved.keys_version, std::move(*ecdh),
                                           std::move(*sign));
  out.api = std::move(ctx);
  out.server_id = saved.server_id;
  out.user_id = saved.user_id;
  return out;
}

}  // namespace dwen::core::session
