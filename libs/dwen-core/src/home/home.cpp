/*
 * Keeps a person's server list sealed at their home, and signs their account in to other servers
 * with a passport that the home issues. Reading the list fetches the sealed text, opens it with a
 * key from the home record and parses the JSON; writing runs the same steps backwards. A change to
 * the list is a read followed by a write of the whole list, so both halves run under one lock per
 * home and account. A sign-in takes a passport from the home, then a challenge from the other
 * server, answers it with a signed proof and turns the reply into a session.
 */
#include "dwen/core/home/home.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/system/error_code.hpp>

#include "dwen/core/keys/message.hpp"
#include "dwen/core/reach/tunnels.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/proto/record.hpp"

namespace dwen::core::home {

proto::codec::Result<Passport> read_passport(std::string_view text) {
  return proto::json::read<Passport>(text);
}

boost::json::value passport_value(const Passport &passport) {
  return boost::json::object{{"body", passport.body}, {"sig", passport.sig}};
}

}  // namespace dwen::core::home

namespace dwen::core::home {

namespace codec = proto::codec;
namespace json = proto::json;

namespace {

// g++ 12 mishandles temporaries with destructors inside a co_await expression, so each awaited
// call here is made in a statement of its own and its awaitable awaited by name.

ApiError plain_error(std::string message) {
  return ApiError{std::move(message), std::nullopt};
}

api::ApiCtx home_context(const vault::Home &home) {
  return api::connect(home.server, home.token);
}

// ---- One list round at a time per home ---------------------------------------------------------

// An asynchronous lock: a channel with room for one value. Taking the lock puts the value in and
// waits while the room is taken; giving it back takes the value out, which lets the next waiter
// in. The concurrent channel may be used from any thread, and a waiting job blocks no worker.
class ListLock {
 public:
  // The system executor ties the channel to no particular I/O context, so a lock in the
  // process-wide table does not depend on one staying alive.
  ListLock() : channel_(asio::system_executor(), 1) {}

  asio::awaitable<void> lock() {
    co_await channel_.async_send(boost::system::error_code{}, asio::use_awaitable);
  }
  // Call this once for each finished lock(). It takes out whichever value is in the channel
  // without knowing who put it there, so an extra call would release another job's hold.
  void unlock() {
    channel_.try_receive([](boost::system::error_code) {});
  }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

// Releases a lock that the caller has already taken. The constructor cannot wait for it, since
// waiting needs co_await, so lock() has to finish before a guard is made.
class ListGuard {
 public:
  explicit ListGuard(std::shared_ptr<ListLock> lock) : lock_(std::move(lock)) {}
  // A copy would unlock a second time and let two jobs into the same list.
  ListGuard(const ListGuard &) = delete;
  ListGuard &operator=(const ListGuard &) = delete;
  ~ListGuard() { lock_->unlock(); }

 private:
  std::shared_ptr<ListLock> lock_;
};

// The lock of one home's list, found by the home's server URL and the account. The table is never
// destroyed: jobs may still take locks while the program ends.
std::shared_ptr<ListLock> list_lock(const vault::Home &home) {
  static auto *mutex = new std::mutex;
  static auto *locks = new std::map<std::string, std::weak_ptr<ListLock>>;
  // The server URL is normalised first, so different spellings that api::server_url reduces to one
  // URL share a lock. The newline keeps the URL and the account apart in the key.
  std::string key = api::server_url(home.server);
  key.push_back('\n');
  key += home.account;
  std::lock_guard guard(*mutex);
  // The table holds weak pointers, so a lock lives as long as some job holds or awaits it. Entries
  // whose jobs are gone are dropped here, which keeps the table from growing with each home ever
  // used.
  std::erase_if(*locks, [](const auto &entry) { return entry.second.expired(); });
  auto &slot = (*locks)[key];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<ListLock>();
    slot = lock;
  }
  return lock;
}

}  // namespace

// ---- The server list
// -----------------------------------------------------------------------------

std::string write_list(const std::vector<Listed> &entries) {
  return json::write(entries);
}

codec::Result<std::vector<Listed>> read_list(std::string_view text) {
  return json::read<std::vector<Listed>>(text, {.what = "server list"});
}

// Sealing and opening both take the owner from here, so the two sides cannot come to name
// different owners for the same list.
std::string_view list_owner(const vault::Home &home) {
  return home.account;
}

std::string seal_list_text(codec::SymmetricKeyView list_key, const vault::Home &home,
                           proto::ByteView plain) {
  return proto::record::seal_server_list(list_key, list_owner(home), plain);
}

Result<proto::Bytes> open_list_text(codec::SymmetricKeyView list_key, const vault::Home &home,
                                    std::string_view sealed) {
  auto opened = proto::record::open_server_list(list_key, list_owner(home), sealed);
  if (!opened) {
    return std::unexpected(api::codec_error(opened.error()));
  }
  return std::move(*opened);
}

Result<codec::SymmetricKey> decode_list_key(std::string_view text) {
  auto bytes = codec::b64_decode(text);
  if (!bytes) {
    return std::unexpected(api::codec_error(bytes.error()));
  }
  codec::SymmetricKey key;
  const bool fits = bytes->size() == key.size();
  if (fits) {
    std::copy(bytes->begin(), bytes->end(), key.begin());
  }
  // The decoded bytes are key material, so they are wiped before the size is acted on. Both the
  // failure and the success path pass through here.
  codec::secure_clear(bytes->data(), bytes->size());
  if (!fits) {
    return std::unexpected(api::codec_error(codec::Error::malformed("key")));
  }
  return key;
}

// Tries the current list key first and the previous one only if that fails. When neither opens the
// text, the error returned is the one from the current key, because a failure of the old key says
// little about the present state.
Result<proto::Bytes> open_home_list(const vault::Home &home, std::string_view sealed) {
  auto key = decode_list_key(home.listk);
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  auto opened = open_list_text(*key, home, sealed);
  if (opened || !home.listk_old) {
    return opened;
  }
  // A password change that could not store the list left it under the key before.
  auto old_key = decode_list_key(*home.listk_old);
  if (!old_key) {
    return opened;
  }
  auto under_old = open_list_text(*old_key, home, sealed);
  if (!under_old) {
    return opened;
  }
  return under_old;
}

// Carries the previous list key from the stored record into a fresh one, so a list still sealed
// under it stays readable. Nothing is carried if the fresh record has its own old key, if server
// or account differ, or if the old key equals the fresh current key and would add nothing.
void keep_pending_list_key(const std::optional<vault::Home> &stored, vault::Home &fresh) {
  if (!stored || !stored->listk_old || fresh.listk_old || stored->server != fresh.server ||
      stored->account != fresh.account || *stored->listk_old == fresh.listk) {
    return;
  }
  fresh.listk_old = stored->listk_old;
}

namespace {

// Takes the home by reference, so the caller must keep it alive until the awaitable finishes. The
// callers here do so by holding it in their own coroutine frame.
asio::awaitable<Result<std::vector<Listed>>> read_home_list(const vault::Home &home) {
  auto request = api::get_list(home_context(home));
  auto reply = co_await std::move(request);
  if (!reply) {
    co_return std::unexpected(std::move(reply.error()));
  }
  // A home that has no list stored yet counts as an empty list and not as a failure, so a first
  // update can start from nothing.
  if (!reply->servers) {
    co_return std::vector<Listed>{};
  }
  auto opened = open_home_list(home, *reply->servers);
  if (!opened) {
    co_return std::unexpected(std::move(opened.error()));
  }
  // This is a view into the opened bytes, not a copy, so they must outlive the parsing.
  const std::string_view plain(reinterpret_cast<const char *>(opened->data()), opened->size());
  auto entries = read_list(plain);
  if (!entries) {
    co_return std::unexpected(plain_error(i18n::t("Your list of servers could not be read.")));
  }
  co_return std::move(*entries);
}

asio::awaitable<Result<void>> write_home_list(const vault::Home &home,
                                              const std::vector<Listed> &entries) {
  const std::string plain = write_list(entries);
  // Writing uses the current key alone. A list that was read with the previous key is therefore
  // sealed under the current one the next time it is saved.
  auto key = decode_list_key(home.listk);
  if (!key) {
    co_return std::unexpected(std::move(key.error()));
  }
  boost::json::object body{{"servers", seal_list_text(*key, home, codec::as_bytes(plain))}};
  auto request = api::send_checked(home_context(home), api::Method::Put, "/api/v1/me/servers",
                                   boost::json::value(std::move(body)));
  co_return co_await std::move(request);
}

}  // namespace

asio::awaitable<Result<std::vector<Listed>>> list_home_servers(vault::Home home) {
  auto read = read_home_list(home);
  co_return co_await std::move(read);
}

// Replaces the whole list and takes no lock. A caller whose entries come from an earlier read
// should hold hold_list_lock across both steps, or a change made in between is overwritten.
asio::awaitable<Result<void>> save_home_servers(vault::Home home, std::vector<Listed> entries) {
  auto write = write_home_list(home, entries);
  co_return co_await std::move(write);
}

// Runs read, change and write as one round. Without the lock, two jobs could both read [A], one
// save [A, B] and the other [A, C], and B would be lost. If the read fails, the change is not
// called and the stored list stays as it was.
asio::awaitable<Result<void>>
update_home_servers(vault::Home home,
                    std::function<std::vector<Listed>(std::vector<Listed>)> change) {
  auto lock = list_lock(home);
  co_await lock->lock();
  // Made after the lock is taken, and kept until the write has finished. It also releases the lock
  // if the change throws.
  const ListGuard guard(lock);
  auto read = read_home_list(home);
  auto entries = co_await std::move(read);
  if (!entries) {
    co_return std::unexpected(std::move(entries.error()));
  }
  const std::vector<Listed> changed = change(std::move(*entries));
  auto write = write_home_list(home, changed);
  co_return co_await std::move(write);
}

// Gives the caller the lock as an opaque handle, released when the last copy of it goes away.
// While holding it, do not await update_home_servers for the same home and account: that would
// wait for the lock held here.
asio::awaitable<std::shared_ptr<void>> hold_list_lock(vault::Home home) {
  auto lock = list_lock(home);
  co_await lock->lock();
  // The pointer is read before the lock moves into the deleter, as the order in which call
  // arguments are evaluated is not fixed. The deleter's own reference keeps the lock alive until
  // it has been released.
  ListLock *held = lock.get();
  co_return std::shared_ptr<void>(held, [lock = std::move(lock)](void *) { lock->unlock(); });
}

// ---- Passports
// -----------------------------------------------------------------------------------

asio::awaitable<Result<Passport>> issue_passport(vault::Home home) {
  auto request =
      api::post<Issued>(home_context(home), "/api/v1/me/passport", boost::json::object{});
  auto issued = co_await std::move(request);
  if (!issued) {
    co_return std::unexpected(std::move(issued.error()));
  }
  co_return std::move(issued->passport);
}

std::string text_other_servers_challenge() {
  return i18n::t("This server answered with another server's challenge, so you were not signed "
                 "in.");
}

// An id pinned in the address wins over the one the server gives for itself; the described id is
// used only when the address pins none.
std::string join_server_id(std::string_view address, std::string_view described) {
  if (auto pinned = reach::connect_form_id(api::server_url(address))) {
    return std::move(*pinned);
  }
  return std::string(described);
}

// Finds a known server with the same id at a different address. With X known at address A, asking
// for X at B returns that entry, while asking for X at A returns nothing. Addresses are compared
// after normalising, and an empty id matches nothing.
std::optional<Listed> claimed_elsewhere(std::string_view id, std::string_view address,
                                        const std::vector<Listed> &known) {
  if (id.empty()) {
    return std::nullopt;
  }
  const std::string here = api::server_url(address);
  for (const Listed &entry : known) {
    if (entry.id == id && api::server_url(entry.address) != here) {
      return entry;
    }
  }
  return std::nullopt;
}

std::string text_claimed_elsewhere(std::string_view name, std::string_view address) {
  return i18n::fill_placeholders(
      i18n::t("This server says it is {name}, which you already use at {address}."),
      {{"name", std::string(name)}, {"address", std::string(address)}});
}

asio::awaitable<Result<Opened>> present_passport(vault::Home home, std::string address,
                                                 std::string device,
                                                 std::optional<std::string> move_proof,
                                                 std::string expected_server_id) {
  // A server reached through a Connect is the one its pinned link leads to, whatever a caller
  // was told it is: a caller that expects another id is refused before a passport is asked for.
  if (auto pinned = reach::connect_form_id(api::server_url(address));
      pinned && *pinned != expected_server_id) {
    co_return std::unexpected(plain_error(text_other_servers_challenge()));
  }
  auto issue = issue_passport(home);
  auto passport = co_await std::move(issue);
  if (!passport) {
    co_return std::unexpected(std::move(passport.error()));
  }
  // The context for the other server is made without a token, so the home's token is not sent
  // there.
  api::ApiCtx ctx = api::connect(address, std::nullopt);
  auto fetch = api::get<Challenge>(ctx, "/api/v1/auth/passport");
  auto challenge = co_await std::move(fetch);
  if (!challenge) {
    co_return std::unexpected(std::move(challenge.error()));
  }
  // The proof binds the account to the server id named in the challenge. A server that passed on
  // a challenge it got from another server would otherwise be handed a proof that signs the
  // person in there.
  if (!codec::is_key_id(challenge->server_id) || challenge->server_id != expected_server_id) {
    co_return std::unexpected(plain_error(text_other_servers_challenge()));
  }
  auto ecdh = codec::decode_private_key(home.ecdh);
  if (!ecdh) {
    co_return std::unexpected(api::codec_error(ecdh.error()));
  }
  auto sign = codec::decode_private_key(home.sign);
  if (!sign) {
    co_return std::unexpected(api::codec_error(sign.error()));
  }
  const identity::IdentityKeys keys{std::move(*ecdh), std::move(*sign)};
  auto proof = proto::record::sign_join(keys.sign, challenge->server_id, challenge->nonce);
  if (!proof) {
    co_return std::unexpected(api::codec_error(proof.error()));
  }
  // The nonce and ticket go back as they came in the challenge, and the proof covers that same
  // nonce. A sign-in that is not part of a move sends an explicit null for the move proof.
  boost::json::object body;
  body["passport"] = passport_value(*passport);
  body["nonce"] = challenge->nonce;
  body["ticket"] = challenge->ticket;
  body["proof"] = *proof;
  body["device"] = device;
  if (move_proof) {
    body["move"] = *move_proof;
  } else {
    body["move"] = nullptr;
  }
  auto answer = api::post_signed(ctx, "/api/v1/auth/passport", boost::json::value(std::move(body)));
  auto signed_reply = co_await std::move(answer);
  if (!signed_reply) {
    co_return std::unexpected(std::move(signed_reply.error()));
  }
  api::ApiCtx authed = api::with_token(ctx, signed_reply->token);
  // The version in the server's reply takes precedence. If the reply has none and the home record
  // says 3, the session is finished with 3.
  const std::int64_t keys_version = signed_reply->identity.keys_version
                                        ? *signed_reply->identity.keys_version
                                        : home.keys_version;
  co_return session::finish_sign_in(std::move(authed), std::move(*signed_reply), keys, keys_version,
                                    challenge->server_id, home.domain);
}

}  // namespace dwen::core::home
