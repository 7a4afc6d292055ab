/*
 * Obtains, wraps, opens and caches the symmetric key that each epoch of a conversation uses. The
 * jobs are coroutines over one shared KeyringState, whose maps have mutexes of their own; no lock
 * here is held across a co_await, so what was read before one may have changed after it. Envelopes
 * from the server go into slots, are checked against the sender's signing key and opened with the
 * account's ECDH key, and the keys derived from them are cached. New epochs and answers to key
 * requests go the other way, through wrap_for, to held members only.
 */
#include "dwen/core/keys/keyring.hpp"

#include "dwen/i18n/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include <boost/json/object.hpp>
#include <openssl/rand.h>

#include "dwen/core/api/members.hpp"
#include "dwen/core/keys/identity.hpp"
#include "dwen/core/keys/trust.hpp"

namespace dwen::core::keyring {

namespace codec = proto::codec;
namespace json = proto::json;

namespace {

using i18n::decimal;

// Ends the process where going on would mean using a key that was not properly made.
[[noreturn]] void broken(const char *expectation) {
  std::fprintf(stderr, "%s\n", expectation);
  std::abort();
}

// Refused rather than Transient: open_envelope then drops a candidate that names such a signer
// instead of keeping it for another try.
KeyError unknown_identity() {
  return KeyError{{"unknown identity", std::nullopt}, ErrorKind::Refused};
}

// An envelope or key that does not check out.
KeyError malformed(const codec::Error &error) {
  return KeyError{api::codec_error(error), ErrorKind::Malformed};
}

// Puts an envelope into its slot by the replacement rule; true when the pair's derived keys
// must be made again.
bool offer_locked(KeyringState &k, const Pair &pair, Envelope envelope) {
  // The caller holds envelopes_mutex; the map is read and changed here without locking.
  auto it = k.envelopes.find(pair);
  if (it == k.envelopes.end()) {
    k.envelopes.emplace(pair, EnvelopeSlot{std::move(envelope), std::nullopt});
    return true;
  }
  // The held envelope offered again changes nothing: an untried candidate keeps waiting.
  if (it->second.held == envelope) {
    return false;
  }
  // The held envelope stays in place until the candidate has proved to open, so a bad replacement
  // cannot cost the conversation its key. An earlier candidate still waiting is overwritten.
  it->second.candidate = std::move(envelope);
  return true;
}

// Makes the next conversation_keys call go through open_envelope again, where a waiting candidate
// gets its try. Callers release envelopes_mutex first, so the two locks are not nested.
void drop_keys(KeyringState &k, const Pair &pair) {
  std::lock_guard lock(k.keys_mutex);
  k.keys.erase(pair);
}

codec::SymmetricKey random_key() {
  codec::SymmetricKey key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    broken("the system random source works");
  }
  return key;
}

// Opens one envelope of a pair with its sender's published signing key.
asio::awaitable<KeyResult<codec::SymmetricKey>>
open_one(Shared k, Envelope envelope, std::int64_t conversation, std::int64_t epoch) {
  // by and kv are only claims at this point; they choose the signing key, and the signature
  // checked in unwrap_key covers them both. A failed lookup keeps its own kind, perhaps Transient,
  // while a failed check becomes Malformed. open_envelope relies on that difference.
  auto sender = co_await identity_of(k, envelope.by, envelope.kv);
  if (!sender) {
    co_return std::unexpected(std::move(sender.error()));
  }
  auto key = unwrap_key(envelope, conversation, epoch, k->user_id, k->keys_version, k->ecdh,
                        sender->signing_key);
  if (!key) {
    co_return std::unexpected(malformed(key.error()));
  }
  co_return std::move(*key);
}

// The keys the trust state holds for a person's version, when it has seen that version: the
// server may list other keys under a number it gave before, and those are never used.
KeyVersion pinned(const KeyringState &k, std::int64_t user_id, KeyVersion listed) {
  std::lock_guard lock(k.trust_mutex);
  auto person = k.trust.people.find(user_id);
  if (person == k.trust.people.end()) {
    return listed;
  }
  auto seen = person->second.find(listed.version);
  if (seen == person->second.end()) {
    return listed;
  }
  // The stored pair has to follow the order of KeyVersion's fields, encryption key and then
  // signing key, the same order in which own_keys is filled.
  return KeyVersion{listed.version, seen->second.first, seen->second.second};
}

}  // namespace

// Sorts failures by whether trying again may help. No status, 408, 429 and anything from 500 up
// are Transient; other statuses are Refused, so 503 may be tried again and 404 may not.
KeyError request_error(ApiError error) {
  ErrorKind kind = ErrorKind::Transient;
  if (error.status) {
    const auto status = *error.status;
    if (status != 408 && status != 429 && status < 500) {
      kind = ErrorKind::Refused;
    }
  }
  return KeyError{std::move(error), kind};
}

KeyringState::KeyringState(api::ApiCtx api_, std::int64_t user_id_, std::int64_t keys_version_,
                           codec::PrivateKey ecdh_, codec::PrivateKey sign_,
                           trust::TrustState trust_)
    : api(std::move(api_)), user_id(user_id_), keys_version(keys_version_), ecdh(std::move(ecdh_)),
      sign(std::move(sign_)),
      own_keys{keys_version_, ecdh.public_key().text(), sign.public_key().text()},
      trust(std::move(trust_)) {
  // The account's own keys are the ones held here, so no mark on its own id stands: one in the
  // trust file came from what a server once listed for it.
  trust.changed.erase(user_id);
  // Both marks go, since may_share looks at changed.
  trust.renewed.erase(user_id);
}

// The trust state is loaded in a statement of its own because it reads api.server, and api is
// moved away in the next one.
Shared new_keyring_state(api::ApiCtx api, std::int64_t user_id, std::int64_t keys_version,
                         codec::PrivateKey ecdh, codec::PrivateKey sign) {
  auto trust_state = trust::load_state(api.server, user_id);
  return std::make_shared<KeyringState>(std::move(api), user_id, keys_version, std::move(ecdh),
                                        std::move(sign), std::move(trust_state));
}

// ---- Small operations --------------------------------------------------------------------------

std::optional<SendState> send_state(const KeyringState &k, std::int64_t conversation) {
  std::lock_guard lock(k.send_states_mutex);
  auto it = k.send_states.find(conversation);
  if (it == k.send_states.end()) {
    return std::nullopt;
  }
  // A copy, so the caller can use it without the lock. Nothing is returned for a conversation that
  // has no entry yet.
  return it->second;
}

void set_send_state(KeyringState &k, std::int64_t conversation, std::int64_t epoch,
                    bool needs_rotation) {
  std::lock_guard lock(k.send_states_mutex);
  k.send_states[conversation] = SendState{epoch, needs_rotation};
}

void mark_rotation(KeyringState &k, std::int64_t conversation) {
  std::lock_guard lock(k.send_states_mutex);
  // Creates the entry when there is none and otherwise leaves its epoch alone.
  k.send_states[conversation].needs_rotation = true;
}

void forget_send_state(KeyringState &k, std::int64_t conversation) {
  std::lock_guard lock(k.send_states_mutex);
  // Overwrites instead of erasing: send_state then gives epoch 0, which can_reuse_epoch turns
  // down.
  k.send_states[conversation] = SendState{0, false};
}

// Reuse needs a real epoch (numbering starts at 1), no rotation asked for, and an envelope in
// hand. Only the presence of the slot is checked; whether it opens shows later, in open_envelope.
bool can_reuse_epoch(const KeyringState &k, std::int64_t conversation, std::int64_t epoch,
                     bool needs_rotation) {
  if (epoch <= 0 || needs_rotation) {
    return false;
  }
  std::lock_guard lock(k.envelopes_mutex);
  return k.envelopes.contains(Pair{conversation, epoch});
}

// The two locks are taken one after the other. The envelope is in its slot before the derived keys
// go, so whoever finds them gone already sees the new candidate.
void add_envelope(KeyringState &k, std::int64_t conversation, std::int64_t epoch,
                  Envelope envelope) {
  const Pair pair{conversation, epoch};
  bool stale = false;
  {
    std::lock_guard lock(k.envelopes_mutex);
    stale = offer_locked(k, pair, std::move(envelope));
  }
  if (stale) {
    drop_keys(k, pair);
  }
}

// The next fetch_user_keys for this person asks the server even without fresh.
void forget_user_keys(KeyringState &k, std::int64_t user_id) {
  std::lock_guard lock(k.user_keys_mutex);
  k.user_keys.erase(user_id);
}

std::vector<Pair> held_epochs(const KeyringState &k) {
  std::lock_guard lock(k.envelopes_mutex);
  std::vector<Pair> out;
  out.reserve(k.envelopes.size());
  for (const auto &[pair, slot] : k.envelopes) {
    out.push_back(pair);
  }
  return out;
}

// A record without a member list changes nothing. For "dm" and "group" the first list recorded
// here is final; for other kinds each later record replaces the one before.
void set_members(KeyringState &k, std::int64_t conversation, std::string_view kind,
                 const std::optional<std::vector<std::int64_t>> &member_ids) {
  if (!member_ids) {
    return;
  }
  const bool fixed = kind == "dm" || kind == "group";
  std::lock_guard lock(k.members_mutex);
  auto it = k.members.find(conversation);
  if (it != k.members.end() && it->second.fixed) {
    return;
  }
  std::set<std::int64_t> ids;
  if (kind == "dm") {
    // A direct conversation is the account's with one partner, the first other id listed: a
    // third id the record names is no member.
    bool partner = false;
    for (std::int64_t id : *member_ids) {
      // The own id passes without touching the flag; of the others, only the first finds it false.
      // With own id 5, the list 7, 5, 9 gives {5, 7}. If the own id is not listed it is not added,
      // and may_share then refuses the conversation.
      if (id == k.user_id || !std::exchange(partner, true)) {
        ids.insert(id);
      }
    }
  } else {
    ids.insert(member_ids->begin(), member_ids->end());
  }
  k.members.insert_or_assign(conversation, MemberList{std::move(ids), fixed});
}

std::optional<MemberList> held_members(const KeyringState &k, std::int64_t conversation) {
  std::lock_guard lock(k.members_mutex);
  auto it = k.members.find(conversation);
  if (it == k.members.end()) {
    return std::nullopt;
  }
  return it->second;
}

// Tells whether id is the lowest seen so far under this print. If 9 comes first it gets true; 4
// then takes over and gets true; 9 asked again gets false. Repeating the lowest id stays true, so
// handling one message twice does no harm.
bool first_under(KeyringState &k, const SealedPrint &print, std::int64_t id) {
  std::lock_guard lock(k.sealed_mutex);
  auto [it, inserted] = k.sealed.emplace(print, id);
  if (!inserted && id < it->second) {
    it->second = id;
  }
  return it->second == id;
}

// Both the account and the asker must be in the list, and the asker must carry no changed mark in
// the trust state. A mark in renewed alone does not stop the sharing.
bool may_share(const KeyringState &k, const MemberList &members, std::int64_t user,
               std::int64_t epoch) {
  if (epoch < 1 || !members.ids.contains(k.user_id) || !members.ids.contains(user)) {
    return false;
  }
  std::lock_guard lock(k.trust_mutex);
  return !k.trust.changed.contains(user);
}

// ---- Envelopes ---------------------------------------------------------------------------------

std::string wrap_text(std::int64_t conversation, std::int64_t epoch, std::int64_t user,
                      std::int64_t keys_version) {
  // One text with three uses: the HKDF info, the associated data of the seal, and the start of the
  // signed bytes. Conversation 7, epoch 3, user 42 and keys version 2 give "dwen/wrap|7|3|42|2".
  // Any change to it makes existing envelopes fail to open.
  return "dwen/wrap|" + decimal(conversation) + "|" + decimal(epoch) + "|" + decimal(user) + "|" +
         decimal(keys_version);
}

namespace {

// Follows wrap_text in the signed bytes, so its leading bar keeps the numbers apart: user 9 with
// version 1 turns "dwen/wrap|7|3|42|2" into "dwen/wrap|7|3|42|2|9|1".
std::string sender_text(std::int64_t user, std::int64_t keys_version) {
  return "|" + decimal(user) + "|" + decimal(keys_version);
}

}  // namespace

// A key pair made for this one envelope is agreed with the recipient's public key, and the
// wrapping key comes from that secret. The recipient can repeat the agreement from eph with the
// private key. The sender's signature then shows who made the envelope, which the seal alone
// cannot.
codec::Result<Envelope> wrap_key(codec::SymmetricKeyView epoch_key, std::int64_t conversation,
                                 std::int64_t epoch, const Recipient &recipient,
                                 const Wrapper &sender) {
  const codec::PrivateKey ephemeral = codec::generate_key();
  const std::string text =
      wrap_text(conversation, epoch, recipient.user_id, recipient.keys_version);
  auto peer = codec::decode_public_key(recipient.public_key);
  if (!peer) {
    return std::unexpected(peer.error());
  }
  const codec::SymmetricKey shared = codec::ecdh(ephemeral, *peer);
  const codec::SymmetricKey wrapping = codec::hkdf_sha256(shared, text);
  const codec::Nonce nonce = identity::random_nonce();
  const proto::Bytes sealed = codec::aead_seal(wrapping, nonce, epoch_key, codec::as_bytes(text));
  Envelope out;
  out.eph = ephemeral.public_key().text();
  // The signature covers the decoded key, not its base64 text. unwrap_key decodes eph as well, so
  // both sides work on the same bytes.
  auto eph_der = codec::b64_decode(out.eph);
  if (!eph_der) {
    broken("P-256 keys encode");
  }
  const std::string from = sender_text(sender.user_id, sender.keys_version);
  // The order of the parts must match unwrap_key exactly, or no signature verifies.
  const proto::Bytes signed_bytes =
      codec::concat({codec::as_bytes(text), codec::as_bytes(from), *eph_der, nonce, sealed});
  out.iv = codec::b64_encode(nonce);
  out.ct = codec::b64_encode(sealed);
  out.by = sender.user_id;
  out.kv = sender.keys_version;
  // Repeats the version that text already carries under the signature; unwrap_key builds its text
  // from its own version and does not read this field.
  out.rv = recipient.keys_version;
  out.sig = codec::ecdsa_sign(sender.sign, signed_bytes);
  return out;
}

// The text is built from what the caller expects, not from the envelope, so an envelope made for
// another conversation, epoch, user or keys version fails at the signature.
codec::Result<codec::SymmetricKey> unwrap_key(const Envelope &envelope, std::int64_t conversation,
                                              std::int64_t epoch, std::int64_t own_user,
                                              std::int64_t own_keys_version,
                                              const codec::PrivateKey &own_ecdh,
                                              std::string_view sender_signing_key) {
  const std::string text = wrap_text(conversation, epoch, own_user, own_keys_version);
  auto nonce = codec::b64_decode(envelope.iv);
  if (!nonce) {
    return std::unexpected(nonce.error());
  }
  auto sealed = codec::b64_decode(envelope.ct);
  if (!sealed) {
    return std::unexpected(sealed.error());
  }
  auto eph_der = codec::b64_decode(envelope.eph);
  if (!eph_der) {
    return std::unexpected(eph_der.error());
  }
  const std::string from = sender_text(envelope.by, envelope.kv);
  const proto::Bytes signed_bytes =
      codec::concat({codec::as_bytes(text), codec::as_bytes(from), *eph_der, *nonce, *sealed});
  // Comes before the ephemeral key is parsed or used with the private key, so nothing the sender
  // did not sign gets that far.
  if (auto ok = codec::ecdsa_verify(sender_signing_key, signed_bytes, envelope.sig); !ok) {
    return std::unexpected(ok.error());
  }
  auto eph = codec::public_key_from_der(*eph_der);
  if (!eph) {
    return std::unexpected(eph.error());
  }
  const codec::SymmetricKey shared = codec::ecdh(own_ecdh, *eph);
  const codec::SymmetricKey wrapping = codec::hkdf_sha256(shared, text);
  auto plain = codec::aead_open(wrapping, *nonce, *sealed, codec::as_bytes(text));
  if (!plain) {
    return std::unexpected(plain.error());
  }
  const codec::SecretBytes secret(*plain);
  codec::secure_clear(plain->data(), plain->size());
  // The seal proves who could write the content, not its length, and the copy below reads exactly
  // 32 bytes.
  if (secret.size() != 32) {
    return std::unexpected(codec::Error::malformed("secret"));
  }
  codec::SymmetricKey out;
  std::copy(secret.data(), secret.data() + 32, out.begin());
  return out;
}

// The JSON form in which prepare_epoch and answer_key_requests post an envelope.
boost::json::value envelope_value(const Envelope &envelope) {
  boost::json::object out;
  out["eph"] = envelope.eph;
  out["iv"] = envelope.iv;
  out["ct"] = envelope.ct;
  out["by"] = envelope.by;
  out["kv"] = envelope.kv;
  out["rv"] = envelope.rv;
  out["sig"] = envelope.sig;
  return out;
}

codec::Result<Envelope> read_envelope(std::string_view text) {
  return json::read<Envelope>(text);
}

codec::Result<std::vector<KeyVersion>> read_key_version(std::string_view text) {
  return json::read<std::vector<KeyVersion>>(text, {.what = "key versions"});
}
codec::Result<std::vector<EnvelopeRow>> read_envelope_row(std::string_view text) {
  return json::read<std::vector<EnvelopeRow>>(text, {.what = "envelope rows"});
}
codec::Result<std::vector<ShareRequest>> read_share_request(std::string_view text) {
  return json::read<std::vector<ShareRequest>>(text, {.what = "share requests"});
}

// An event that cannot be read gives nothing rather than an error, so the caller can simply pass
// over it.
std::optional<std::tuple<std::int64_t, std::int64_t, Envelope>>
added_envelope(const boost::json::value &event) {
  // A live event is an object; the record's array form is no event.
  if (!event.is_object()) {
    return std::nullopt;
  }
  auto added = json::read<AddedEnvelope>(event);
  if (!added) {
    return std::nullopt;
  }
  return std::tuple{added->conversation_id, added->epoch, std::move(added->envelope)};
}

// ---- Jobs --------------------------------------------------------------------------------------

asio::awaitable<KeyResult<std::vector<KeyVersion>>> fetch_user_keys(Shared k, std::int64_t user_id,
                                                                    bool fresh) {
  // fresh skips the cached list, and the reply then replaces it.
  if (!fresh) {
    std::lock_guard lock(k->user_keys_mutex);
    if (auto it = k->user_keys.find(user_id); it != k->user_keys.end()) {
      co_return it->second;
    }
  }
  auto reply = co_await api::get<Keys>(k->api, "/api/v1/users/" + decimal(user_id) + "/keys");
  if (!reply) {
    co_return std::unexpected(request_error(std::move(reply.error())));
  }
  // The account's own keys are the ones it holds: what the server lists for them marks nothing.
  if (user_id != k->user_id) {
    // Done before the list is cached, so whoever finds this list in the cache also finds the trust
    // state updated from it. A failed request returns earlier and touches neither.
    trust::update(*k, [&](trust::TrustState &state) {
      return trust::observe_keys(state, user_id, reply->keys);
    });
  }
  {
    std::lock_guard lock(k->user_keys_mutex);
    k->user_keys[user_id] = reply->keys;
  }
  co_return std::move(reply->keys);
}

asio::awaitable<KeyResult<KeyVersion>> identity_of(Shared k, std::int64_t user_id,
                                                   std::int64_t keys_version) {
  // The account's own id: only the identity this client holds, never what the server lists.
  if (user_id == k->user_id) {
    // The check is on the exact version: an envelope naming an older version of the account's own
    // keys is refused without asking the server.
    if (keys_version == k->own_keys.version) {
      co_return k->own_keys;
    }
    co_return std::unexpected(unknown_identity());
  }
  // The first pass accepts a cached list; the second asks the server, which finds a version
  // published since the list was cached. A version missing from both is unknown.
  for (const bool fresh : {false, true}) {
    auto versions = co_await fetch_user_keys(k, user_id, fresh);
    if (!versions) {
      co_return std::unexpected(std::move(versions.error()));
    }
    // A version listed more than once counts by its last entry, the one the trust state watches
    // and the security code is made from.
    for (auto it = versions->rbegin(); it != versions->rend(); ++it) {
      if (it->version == keys_version) {
        co_return pinned(*k, user_id, *it);
      }
    }
  }
  co_return std::unexpected(unknown_identity());
}

// An empty optional means that no envelope is held; an error means that there is one but it could
// not be opened.
asio::awaitable<KeyResult<std::optional<codec::SymmetricKey>>>
open_envelope(Shared k, std::int64_t conversation, std::int64_t epoch) {
  const Pair pair{conversation, epoch};
  std::optional<EnvelopeSlot> slot;
  {
    std::lock_guard lock(k->envelopes_mutex);
    if (auto it = k->envelopes.find(pair); it != k->envelopes.end()) {
      // Copied, because opening may wait for the server and the lock cannot be held that long.
      // What follows works on this copy, and the slot is looked up again before it is changed.
      slot = it->second;
    }
  }
  if (!slot) {
    co_return std::optional<codec::SymmetricKey>{};
  }
  // A candidate that could not be tried just now (its sender's keys out of reach) keeps waiting;
  // its passing failure is reported when the held envelope does not open either.
  std::optional<KeyError> untried;
  if (slot->candidate) {
    // The newer envelope is tried first and replaces the held one only if it opens.
    auto key = co_await open_one(k, *slot->candidate, conversation, epoch);
    const bool passing = !key && key.error().kind == ErrorKind::Transient;
    if (!passing) {
      std::lock_guard lock(k->envelopes_mutex);
      auto it = k->envelopes.find(pair);
      // Another envelope may have been offered, or another call may have settled this one, during
      // the wait. The slot is touched only if the candidate tried is still the one in it.
      if (it != k->envelopes.end() && it->second.candidate == slot->candidate) {
        if (key) {
          it->second.held = std::move(*it->second.candidate);
        }
        // Cleared in both cases: a candidate that opened is now the held one, and one that failed
        // for good would fail again.
        it->second.candidate.reset();
      }
    }
    if (key) {
      co_return std::optional<codec::SymmetricKey>(std::move(*key));
    }
    if (passing) {
      untried = std::move(key.error());
    }
  }
  auto key = co_await open_one(k, slot->held, conversation, epoch);
  if (!key) {
    // The candidate's passing failure takes precedence because it is Transient: a later try may
    // still open it, which the held envelope's own error would hide.
    co_return std::unexpected(untried ? std::move(*untried) : std::move(key.error()));
  }
  co_return std::optional<codec::SymmetricKey>(std::move(*key));
}

asio::awaitable<KeyResult<Envelope>> wrap_for(Shared k, codec::SymmetricKey epoch_key,
                                              std::int64_t conversation, std::int64_t epoch,
                                              std::int64_t user_id, std::int64_t keys_version) {
  // The recipient's key comes from identity_of and so from the pinned version where there is one,
  // not straight from the row or request that named the person.
  auto recipient = co_await identity_of(k, user_id, keys_version);
  if (!recipient) {
    co_return std::unexpected(std::move(recipient.error()));
  }
  auto envelope = wrap_key(epoch_key, conversation, epoch,
                           Recipient{recipient->public_key, user_id, keys_version},
                           Wrapper{k->sign, k->user_id, k->keys_version});
  if (!envelope) {
    co_return std::unexpected(malformed(envelope.error()));
  }
  co_return std::move(*envelope);
}

// Looks in the cache, then opens the envelope and derives the keys from it. Neither a failure nor
// a missing envelope is remembered, so the next call tries again.
asio::awaitable<KeysOutcome> conversation_keys(Shared k, std::int64_t conversation,
                                               std::int64_t epoch) {
  const Pair pair{conversation, epoch};
  {
    std::lock_guard lock(k->keys_mutex);
    if (auto it = k->keys.find(pair); it != k->keys.end()) {
      co_return KeysOutcome::held(it->second);
    }
  }
  auto key = co_await open_envelope(k, conversation, epoch);
  if (!key) {
    co_return KeysOutcome::failed(std::move(key.error()));
  }
  if (!*key) {
    co_return KeysOutcome::no_envelope();
  }
  ConversationKeys derived = message::derive_keys(**key, conversation, epoch);
  {
    std::lock_guard lock(k->keys_mutex);
    k->keys[pair] = derived;
  }
  co_return KeysOutcome::held(std::move(derived));
}

// Asks the server only when no list is held, and keeps the answer. A failed request stores
// nothing.
asio::awaitable<KeyResult<MemberList>> members_of(Shared k, std::int64_t conversation) {
  if (auto held = held_members(*k, conversation)) {
    co_return std::move(*held);
  }
  auto listed = co_await members::list_members(k->api, conversation);
  if (!listed) {
    co_return std::unexpected(request_error(std::move(listed.error())));
  }
  MemberList fetched;
  for (const auto &member : *listed) {
    fetched.ids.insert(member.id);
  }
  MemberList held;
  {
    std::lock_guard lock(k->members_mutex);
    // A record that named the members meanwhile wins.
    held = k->members.emplace(conversation, std::move(fetched)).first->second;
  }
  co_return held;
}

asio::awaitable<KeyResult<std::int64_t>> prepare_epoch(Shared k, std::int64_t conversation,
                                                       Rotation rotation) {
  const std::string base = "/api/v1/conversations/" + decimal(conversation);
  auto info = co_await api::get<SendInfo>(k->api, base + "/keys");
  if (!info) {
    co_return std::unexpected(request_error(std::move(info.error())));
  }
  // Must come before the reuse check, which looks for the current epoch's envelope among the held
  // ones.
  for (auto &one : info->keys) {
    add_envelope(*k, conversation, one.epoch, std::move(one.envelope));
  }
  // Any other rotation value goes on to make a new epoch, even if the current one could be used.
  if (rotation == Rotation::IfNeeded &&
      can_reuse_epoch(*k, conversation, info->current_epoch, info->needs_rotation)) {
    co_return info->current_epoch;
  }
  // No next epoch can be named: the server's counter is not one a working server reaches.
  if (info->current_epoch == std::numeric_limits<std::int64_t>::max()) {
    co_return std::unexpected(KeyError{api::decode_error(), ErrorKind::Malformed});
  }
  // A conversation with no epoch yet reports 0 and gets 1, the lowest number that may_share
  // accepts.
  const std::int64_t epoch = info->current_epoch + 1;
  const codec::SymmetricKey key = random_key();

  // One member per distinct user id, at its first position, with the envelope made last.
  boost::json::object envelopes;
  // Filled when the recipients include the account itself; it becomes the held envelope once the
  // server has accepted the epoch.
  std::optional<Envelope> own;
  // Whom the server lists but the client does not hold as a member gets nothing.
  const bool others =
      std::any_of(info->recipients.begin(), info->recipients.end(),
                  [&](const RecipientRow &row) { return row.user_id != k->user_id; });
  // (Awaited in a statement of its own: g++ 12 miscompiles a co_await inside a conditional.)
  KeyResult<MemberList> members;
  // The list is not needed when the account is the only recipient, and such a send then does not
  // depend on a second request.
  if (others) {
    members = co_await members_of(k, conversation);
  }
  // Without the member list the epoch would reach nobody but the account itself, and what is
  // sealed under it nobody else could read: the send fails instead, to be tried again.
  if (others && !members) {
    co_return std::unexpected(std::move(members.error()));
  }
  for (const auto &row : info->recipients) {
    // If no others are listed, members was never filled, but then each row is the account's own
    // and the first half of the test keeps it from being read.
    if (row.user_id != k->user_id && !members->ids.contains(row.user_id)) {
      continue;
    }
    // The account's own envelope goes to the keys it holds, whichever version the server names.
    const std::int64_t version = row.user_id == k->user_id ? k->keys_version : row.keys_version;
    auto envelope = co_await wrap_for(k, key, conversation, epoch, row.user_id, version);
    // One recipient whose keys cannot be had stops the whole epoch. Nothing has been posted yet,
    // so a new try starts over with another key.
    if (!envelope) {
      co_return std::unexpected(std::move(envelope.error()));
    }
    envelopes[decimal(row.user_id)] = envelope_value(*envelope);
    if (row.user_id == k->user_id) {
      own = std::move(*envelope);
    }
  }
  boost::json::object body;
  body["epoch"] = epoch;
  body["envelopes"] = std::move(envelopes);
  auto posted = co_await api::send_checked(k->api, api::Method::Post, base + "/epochs",
                                           boost::json::value(std::move(body)));
  // Returns before anything is stored, so an epoch the server turned down leaves no envelope or
  // derived keys here.
  if (!posted) {
    co_return std::unexpected(request_error(std::move(posted.error())));
  }
  const Pair pair{conversation, epoch};
  if (own) {
    // Made here a moment ago: it replaces whatever was held.
    std::lock_guard lock(k->envelopes_mutex);
    k->envelopes[pair] = EnvelopeSlot{std::move(*own), std::nullopt};
  }
  // Derived straight from the key just made, with no need to open the own envelope again. This
  // happens even when own is empty, so the caller can seal under the epoch at once.
  ConversationKeys derived = message::derive_keys(key, conversation, epoch);
  {
    std::lock_guard lock(k->keys_mutex);
    k->keys[pair] = std::move(derived);
  }
  co_return epoch;
}

asio::awaitable<KeyResult<void>> fetch_envelopes(Shared k, Sync from) {
  // Since goes on from the stored cursor; otherwise all envelopes are read again from 0. Such a
  // full run cannot pull the stored cursor back, as the exchange below only ever raises it.
  std::int64_t cursor = from == Sync::Since ? k->envelope_cursor.load() : 0;
  // The cap ends the job even if the server keeps announcing more; running into it counts as a
  // malformed answer.
  for (int page_count = 0; page_count < max_sync_pages; ++page_count) {
    auto page = co_await api::get<EnvelopePage>(k->api, "/api/v1/keys?after=" + decimal(cursor));
    if (!page) {
      co_return std::unexpected(request_error(std::move(page.error())));
    }
    std::int64_t next = cursor;
    std::vector<Pair> stale;
    {
      std::lock_guard lock(k->envelopes_mutex);
      for (auto &row : page->keys) {
        // The highest id counts, whatever the order of the rows: after cursor 10, rows 12, 15 and
        // 11 give 15.
        next = std::max(next, row.id);
        const Pair pair{row.conversation_id, row.epoch};
        if (offer_locked(*k, pair, std::move(row.envelope))) {
          // Collected here and dropped after the block, so keys_mutex is not taken while
          // envelopes_mutex is held.
          stale.push_back(pair);
        }
      }
    }
    for (const auto &pair : stale) {
      drop_keys(*k, pair);
    }
    // Stored as far as this page: a later catch-up starts after it.
    for (auto held = k->envelope_cursor.load();
         next > held && !k->envelope_cursor.compare_exchange_weak(held, next);) {}
    // A missing flag counts as the last page.
    if (!page->more.value_or(false)) {
      co_return KeyResult<void>{};
    }
    // A page that does not move the cursor would be asked for again and again.
    if (next <= cursor) {
      // An empty page that still promises more ends up here, since next has stayed at the cursor.
      co_return std::unexpected(KeyError{api::decode_error(), ErrorKind::Malformed});
    }
    cursor = next;
  }
  co_return std::unexpected(KeyError{api::decode_error(), ErrorKind::Malformed});
}

// Answers what it can: a request whose members, key or recipient cannot be had is passed over
// without failing the others. Only fetching the requests and posting the answers can end the job
// with an error.
asio::awaitable<KeyResult<void>> answer_key_requests(Shared k) {
  auto asked = co_await api::get<Asked>(k->api, "/api/v1/keys/requests");
  if (!asked) {
    co_return std::unexpected(request_error(std::move(asked.error())));
  }
  std::vector<boost::json::value> answers;
  // The member lists of this run, fetched at most once per conversation (none: not to be had).
  std::map<std::int64_t, std::optional<MemberList>> lists;
  for (const auto &request : asked->requests) {
    // A failed lookup is stored as an empty entry too, so several requests for one conversation
    // cost a single attempt in this run.
    auto list = lists.find(request.conversation_id);
    if (list == lists.end()) {
      auto members = co_await members_of(k, request.conversation_id);
      list = lists
                 .emplace(request.conversation_id,
                          members ? std::optional<MemberList>(std::move(*members)) : std::nullopt)
                 .first;
    }
    // Decided before the envelope is opened, so no key is unwrapped for someone who may not have
    // it.
    if (!list->second || !may_share(*k, *list->second, request.user_id, request.epoch)) {
      continue;
    }
    auto key = co_await open_envelope(k, request.conversation_id, request.epoch);
    // Two cases in one test: the envelope did not open, or none is held for that epoch.
    if (!key || !*key) {
      continue;
    }
    auto envelope = co_await wrap_for(k, **key, request.conversation_id, request.epoch,
                                      request.user_id, request.keys_version);
    if (!envelope) {
      continue;
    }
    boost::json::object item;
    item["conversation_id"] = request.conversation_id;
    item["epoch"] = request.epoch;
    item["user_id"] = request.user_id;
    item["envelope"] = envelope_value(*envelope);
    answers.emplace_back(std::move(item));
  }
  // Splits the answers into posts of at most share_chunk: if that were 100, 250 answers would go
  // out as 100, 100 and 50. Without answers nothing is posted.
  for (std::size_t at = 0; at < answers.size(); at += share_chunk) {
    const std::size_t end = std::min(answers.size(), at + share_chunk);
    boost::json::array chunk(answers.begin() + static_cast<std::ptrdiff_t>(at),
                             answers.begin() + static_cast<std::ptrdiff_t>(end));
    boost::json::object body;
    body["envelopes"] = std::move(chunk);
    auto posted = co_await api::send_checked(k->api, api::Method::Post, "/api/v1/keys/share",
                                             boost::json::value(std::move(body)));
    // Chunks already accepted stay shared; the rest are not sent in this run.
    if (!posted) {
      co_return std::unexpected(request_error(std::move(posted.error())));
    }
  }
  co_return KeyResult<void>{};
}

}  // namespace dwen::core::keyring
