// The keyring of one open session: its identity, the envelopes addressed to it, the keys derived
// from them, people's key versions, each conversation's sending epoch and the trust state.
//
// Shared by reference count between the session, the UI thread and every key job. Each map and
// the trust state sit behind their own lock, held for one map operation (or one page of envelope
// sync, or one trust operation with its save), never two at once and never across a wait.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/keys/keyring_records.hpp"
#include "dwen/core/keys/message.hpp"
#include "dwen/core/keys/trust_state.hpp"
#include "dwen/proto/codec.hpp"

namespace dwen::core::keyring {

namespace asio = boost::asio;
using api::ApiError;
using api::Result;
using message::ConversationKeys;

// Why a keyring job failed, so that callers decide without reading the text.
enum class ErrorKind : std::uint8_t {
  // The server failed (408, 429, 5xx) or could not be reached; a reply the request layer could
  // not read counts here too, as that layer reports it without a kind.
  Transient,
  // The server refused (any other status), or it does not list the key version asked for.
  Refused,
  // An envelope or key that does not check out, or server data this device cannot go on from
  // (an epoch counter at its end, a sync cursor that does not move).
  Malformed,
};

// A keyring failure: the text and status shown to the person, with its kind beside them.
struct KeyError : ApiError {
  ErrorKind kind = ErrorKind::Transient;
  friend bool operator==(const KeyError &, const KeyError &) = default;
};

template <class T> using KeyResult = std::expected<T, KeyError>;

// The kind of a failed request: by its status alone (none: the server was not reached or its
// answer did not read).
KeyError request_error(ApiError error);

// What conversation_keys found for a pair: the keys, no envelope held for it, or a failure to
// open the held envelope (with its kind). Reads like an optional of the keys.
class KeysOutcome {
 public:
  enum class Status : std::uint8_t { Held, NoEnvelope, Failed };

  KeysOutcome() = default;  // no envelope held
  static KeysOutcome held(ConversationKeys keys) { return KeysOutcome(std::move(keys)); }
  static KeysOutcome no_envelope() { return KeysOutcome(); }
  static KeysOutcome failed(KeyError error) { return KeysOutcome(std::move(error)); }

  Status status() const {
    return keys_ ? Status::Held : error_ ? Status::Failed : Status::NoEnvelope;
  }
  bool has_value() const { return keys_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const ConversationKeys &operator*() const { return *keys_; }
  const ConversationKeys *operator->() const { return &*keys_; }
  // The failure; only for Status::Failed.
  const KeyError &error() const { return *error_; }

 private:
  explicit KeysOutcome(ConversationKeys keys) : keys_(std::move(keys)) {}
  explicit KeysOutcome(KeyError error) : error_(std::move(error)) {}
  std::optional<ConversationKeys> keys_;
  std::optional<KeyError> error_;
};

// Whether prepare_epoch may reuse the server's current epoch.
enum class Rotation : std::uint8_t {
  IfNeeded,  // reuse it when it can be reused
  Always,    // make a new epoch whatever the current one is
};

struct SendState {
  std::int64_t current_epoch = 0;  // 0: none known
  bool needs_rotation = false;
  friend bool operator==(const SendState &, const SendState &) = default;
};

using Pair = std::pair<std::int64_t, std::int64_t>;  // (conversation, epoch)

// The envelope held for a pair, and one that arrived later for the same pair and has not yet been
// seen to open. A newcomer replaces the held envelope only once it opens, so a broken or
// mis-addressed envelope never takes the place of one that works.
struct EnvelopeSlot {
  Envelope held;
  std::optional<Envelope> candidate;
};

// The members of a conversation as this client holds them: whom its epoch keys may go to. The
// members of a direct or group conversation are fixed by the first record that names them; a
// channel's follow its latest record.
struct MemberList {
  std::set<std::int64_t> ids;
  bool fixed = false;
  friend bool operator==(const MemberList &, const MemberList &) = default;
};

// A sealed body's fingerprint (SHA-256 of its nonce and ciphertext).
using SealedPrint = std::array<std::uint8_t, 32>;

class KeyringState {
 public:
  KeyringState(api::ApiCtx api, std::int64_t user_id, std::int64_t keys_version,
               proto::codec::PrivateKey ecdh, proto::codec::PrivateKey sign,
               trust::TrustState trust);
  KeyringState(const KeyringState &) = delete;
  KeyringState &operator=(const KeyringState &) = delete;

  // Identity: fixed after construction, read without a lock.
  const api::ApiCtx api;
  const std::int64_t user_id;
  const std::int64_t keys_version;
  const proto::codec::PrivateKey ecdh;
  const proto::codec::PrivateKey sign;
  // The public halves of the keys above under `keys_version`: the one identity this client holds
  // for its own user id (from the key backup it opened), and the only one that id is ever
  // verified with or wrapped for, whatever the server lists under it.
  const KeyVersion own_keys;

  mutable std::mutex envelopes_mutex;
  std::map<Pair, EnvelopeSlot> envelopes;
  mutable std::mutex keys_mutex;
  std::map<Pair, ConversationKeys> keys;
  mutable std::mutex user_keys_mutex;
  std::map<std::int64_t, std::vector<KeyVersion>> user_keys;
  mutable std::mutex send_states_mutex;
  std::map<std::int64_t, SendState> send_states;
  mutable std::mutex members_mutex;
  std::map<std::int64_t, MemberList> members;
  // Each sealed body opened so far, with the smallest message id it came under.
  mutable std::mutex sealed_mutex;
  std::map<SealedPrint, std::int64_t> sealed;
  // The largest envelope id that a sync has stored so far.
  std::atomic<std::int64_t> envelope_cursor{0};
  // `trust_mutex` guards `trust` for one lookup or update and is taken by the UI thread's
  // lookups; the file write of a change (with its fsyncs) happens under `trust_write_mutex`
  // alone, which every change holds from its read to its store, so changes stay in order and
  // none is lost (see trust::update).
  mutable std::mutex trust_mutex;
  std::mutex trust_write_mutex;
  trust::TrustState trust;
};

using Shared = std::shared_ptr<KeyringState>;

// The state of an opened session; reads its trust file for the context's server and the user.
Shared new_keyring_state(api::ApiCtx api, std::int64_t user_id, std::int64_t keys_version,
                         proto::codec::PrivateKey ecdh, proto::codec::PrivateKey sign);

// ---- Small operations (no request, no failure) --------------------------------------------------

std::optional<SendState> send_state(const KeyringState &k, std::int64_t conversation);
void set_send_state(KeyringState &k, std::int64_t conversation, std::int64_t epoch,
                    bool needs_rotation);
// Sets the flag; (0, true) when the conversation had no state.
void mark_rotation(KeyringState &k, std::int64_t conversation);
// Resets to (0, false), inserting when absent.
void forget_send_state(KeyringState &k, std::int64_t conversation);
// epoch > 0, no rotation asked, and an envelope held for the pair.
bool can_reuse_epoch(const KeyringState &k, std::int64_t conversation, std::int64_t epoch,
                     bool needs_rotation);
// Offers an envelope for the pair (the live "keys.added"): held at once when none is, otherwise
// kept as the candidate that replaces the held one when it opens; the pair's derived keys are
// dropped so that they are made again.
void add_envelope(KeyringState &k, std::int64_t conversation, std::int64_t epoch,
                  Envelope envelope);
void forget_user_keys(KeyringState &k, std::int64_t user_id);
std::vector<Pair> held_epochs(const KeyringState &k);

// Takes the members a conversation record names (`kind` "dm" or "group" pins the first list
// named; any other kind replaces the list held). A record without member ids changes nothing.
void set_members(KeyringState &k, std::int64_t conversation, std::string_view kind,
                 const std::optional<std::vector<std::int64_t>> &member_ids);
// The list held for a conversation, none when no record or fetch has named its members.
std::optional<MemberList> held_members(const KeyringState &k, std::int64_t conversation);

// Records that a sealed body opened under message `id`; false when the same body was seen under
// a smaller id, which makes this message a replay of that one.
bool first_under(KeyringState &k, const SealedPrint &print, std::int64_t id);

// ---- Envelopes (pure) --------------------------------------------------------------------------

// "dwen/wrap|{c}|{e}|{recipient}|{recipient kv}".
std::string wrap_text(std::int64_t conversation, std::int64_t epoch, std::int64_t user,
                      std::int64_t keys_version);

struct Recipient {
  std::string public_key;  // key-agreement public key text
  std::int64_t user_id = 0;
  std::int64_t keys_version = 0;
};

struct Wrapper {
  const proto::codec::PrivateKey &sign;
  std::int64_t user_id = 0;
  std::int64_t keys_version = 0;
};

proto::codec::Result<Envelope> wrap_key(proto::codec::SymmetricKeyView epoch_key,
                                        std::int64_t conversation, std::int64_t epoch,
                                        const Recipient &recipient, const Wrapper &sender);

// Checks the signature before any key agreement; the plaintext must be 32 bytes (Malformed
// "secret").
proto::codec::Result<proto::codec::SymmetricKey>
unwrap_key(const Envelope &envelope, std::int64_t conversation, std::int64_t epoch,
           std::int64_t own_user, std::int64_t own_keys_version,
           const proto::codec::PrivateKey &own_ecdh, std::string_view sender_signing_key);

// (conversation, epoch, envelope) of a "keys.added" event; none for anything else.
std::optional<std::tuple<std::int64_t, std::int64_t, Envelope>>
added_envelope(const boost::json::value &event);

// ---- Jobs --------------------------------------------------------------------------------------

// A person's published key versions; `fresh` always asks the server (and shows the list to the
// trust state), otherwise a cached list is answered as it stands. What the server lists for the
// account's own id is never shown to the trust state: the account is not marked changed or
// renewed on the server's word about its own keys.
asio::awaitable<KeyResult<std::vector<KeyVersion>>> fetch_user_keys(Shared k, std::int64_t user_id,
                                                                    bool fresh);
// The key version asked for; one fresh fetch when the first answer lacks it ("unknown identity",
// Refused). A version the trust state has seen gives the keys seen then, whatever the server now
// lists under that number: a swapped key is never used until the person is verified again.
// For the account's own id no list is asked for: its own version gives `own_keys`, and any other
// version is an unknown identity (Refused), so that a key the server lists under the account's
// id, under its version or a new one, never verifies a message or envelope and is never wrapped
// for.
asio::awaitable<KeyResult<KeyVersion>> identity_of(Shared k, std::int64_t user_id,
                                                   std::int64_t keys_version);
// The epoch key of a held envelope, none when no envelope is held.
asio::awaitable<KeyResult<std::optional<proto::codec::SymmetricKey>>>
open_envelope(Shared k, std::int64_t conversation, std::int64_t epoch);
asio::awaitable<KeyResult<Envelope>> wrap_for(Shared k, proto::codec::SymmetricKey epoch_key,
                                              std::int64_t conversation, std::int64_t epoch,
                                              std::int64_t user_id, std::int64_t keys_version);
// The pair's keys from the cache or the held envelope (derived keys are cached; a failure is not).
asio::awaitable<KeysOutcome> conversation_keys(Shared k, std::int64_t conversation,
                                               std::int64_t epoch);
// The epoch to seal under: the server's current one when it can be reused and `rotation` allows
// it, else a new epoch (the current one + 1) wrapped for every recipient and published. Only the
// recipients among the members held (members_of) and the account itself get an envelope; any
// other the server lists is left out. The account's own envelope is wrapped for `own_keys`,
// whatever version the server names for it.
asio::awaitable<KeyResult<std::int64_t>> prepare_epoch(Shared k, std::int64_t conversation,
                                                       Rotation rotation = Rotation::IfNeeded);

// Pages through every envelope the server holds for the account (`All`), or only those after
// the largest id an earlier sync stored (`Since`, for catching up after a reconnect). The cursor
// is the largest id of each page and must move forward; at most `max_sync_pages` pages are read.
inline constexpr int max_sync_pages = 10000;
enum class Sync { All, Since };
asio::awaitable<KeyResult<void>> fetch_envelopes(Shared k, Sync from = Sync::All);

// The members held for a conversation; when none are held yet, the server's member list is
// fetched once and held (until a conversation record names them).
asio::awaitable<KeyResult<MemberList>> members_of(Shared k, std::int64_t conversation);

// Whether the account may pass a conversation's epoch key to `user`: this account and the user
// are both among its held members, the user's keys did not change unexpectedly, and the epoch is
// one that exists (above 0).
bool may_share(const KeyringState &k, const MemberList &members, std::int64_t user,
               std::int64_t epoch);

// Answers the server's key requests that this account can serve, in chunks of 500: only for
// members the client holds (may_share); any other request is skipped.
inline constexpr std::size_t share_chunk = 500;
asio::awaitable<KeyResult<void>> answer_key_requests(Shared k);

}  // namespace dwen::core::keyring
