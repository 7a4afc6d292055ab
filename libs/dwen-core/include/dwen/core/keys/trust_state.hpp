// What a session has learned about other people's identity keys, and the security codes two
// people compare. The state lives in the session's keyring behind its own lock and in the
// session's trust file; the functions here change it with that lock held by the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dwen/core/keys/keyring_records.hpp"
#include "dwen/core/api/records.hpp"
#include "dwen/proto/codec.hpp"

namespace dwen::core::trust {

struct TrustState {
  std::optional<std::filesystem::path> path;  // none without a configuration folder
  // user id → key version → (key-agreement public key, signing public key)
  std::map<std::int64_t, std::map<std::int64_t, std::pair<std::string, std::string>>> people;
  std::map<std::int64_t, std::string> verified;  // user id → the 60 digits compared
  std::set<std::int64_t> changed;
  std::set<std::int64_t> renewed;
  friend bool operator==(const TrustState &, const TrustState &) = default;
};

// The compact written form: people, verified, changed, renewed, ids ascending.
std::string write_pins(const TrustState &state);
// The members of a trust file's text (path left empty); Malformed "trust file" when it is not one.
proto::codec::Result<TrustState> read_pins(std::string_view text);

// The session's trust file read whole; an empty state (with the path) when it is missing or
// broken. A broken file is moved aside first. Never fails.
TrustState load_state(std::string_view server, std::int64_t user_id);
// Writes the file privately ("trust" folder made first); failures are ignored.
void save_state(const TrustState &state);

// ---- Security codes ----------------------------------------------------------------------------

struct CodeParty {
  std::string id;           // the trust id
  std::string public_key;   // key-agreement public key text
  std::string signing_key;  // signing public key text
};

// The record's "account" when present (even empty), else its id in decimal.
std::string party_id(const records::User &user);
// Six groups of five digits from SHA-256("dwen/safety|{id}|" ‖ public key ‖ signing key).
proto::codec::Result<std::vector<std::string>> code_half(const CodeParty &party);
// Both halves, the party with the bytewise smaller (or equal, then `a`) id first.
proto::codec::Result<std::vector<std::string>> security_code(const CodeParty &a,
                                                             const CodeParty &b);
// The groups joined with no separator.
std::string joined(const std::vector<std::string> &code);

// The greatest version of a list; among equal numbers the last one. None for an empty list.
const keyring::KeyVersion *newest(const std::vector<keyring::KeyVersion> &versions);

// ---- Marks -------------------------------------------------------------------------------------

enum class Outcome { Nothing, Renewed, Changed };

struct Observed {
  Outcome outcome = Outcome::Nothing;
  bool saved = false;  // the state was written to its file
};

// Compares a freshly fetched list with the versions seen before: a known version with other keys
// marks the person changed; a new version above every one seen marks a known person renewed
// (changed wins). Versions seen for the first time are recorded and, like any mark, saved, so a
// key swapped between two runs is still noticed.
Observed observe_keys(TrustState &state, std::int64_t user_id,
                      const std::vector<keyring::KeyVersion> &versions);

// Records the person as verified with the code they compared, stores the listed versions and
// clears both marks, then saves: but only when the code made from `own` and the newest of
// `versions` is exactly `code` (the 60 digits). Otherwise nothing changes and it gives false.
bool mark_verified(TrustState &state, std::int64_t user_id, std::string_view code,
                   const std::vector<keyring::KeyVersion> &versions, const CodeParty &own,
                   std::string_view other_id);

}  // namespace dwen::core::trust
