// The trust marks and security codes of people as the views ask for them: each operation takes the
// session's keyring and its trust lock itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dwen/core/keys/keyring.hpp"
#include "dwen/core/keys/trust_state.hpp"

namespace dwen::core::trust {

namespace asio = boost::asio;

struct MemberTrust {
  std::vector<std::string> code;  // twelve groups of five digits
  bool verified = false;          // marked verified with exactly this code
  bool changed = false;
  bool renewed = false;
  std::int64_t key_version = 0;  // the person's key version the code was made from
  friend bool operator==(const MemberTrust &, const MemberTrust &) = default;
};

struct KeyFlags {
  bool changed = false;
  bool renewed = false;
};

// Runs `change` on a copy of the keyring's trust state and stores the copy back: the change
// (and the file write it makes) runs under the keyring's write lock only, never under the lock
// that lookups such as key_flags take, so a lookup from the UI thread never waits for the disk.
// Changes are applied one after another. Call it off the UI thread: the write syncs the disk.
template <class Change> auto update(keyring::KeyringState &k, Change change) {
  std::lock_guard writing(k.trust_write_mutex);
  TrustState copy;
  {
    std::lock_guard lock(k.trust_mutex);
    copy = k.trust;
  }
  auto result = change(copy);
  {
    std::lock_guard lock(k.trust_mutex);
    k.trust = std::move(copy);
  }
  return result;
}

// Removes the renewed mark (saving when there was one). Writes the trust file: run it on the
// I/O runtime, never on the UI thread.
void clear_renewed(keyring::KeyringState &k, std::int64_t user_id);
// The marks of one person; a quick lookup that any thread may make. The account's own id never
// has one (see keyring::fetch_user_keys).
KeyFlags key_flags(const keyring::KeyringState &k, std::int64_t user_id);

// The account's own side of a code.
CodeParty own_party(const keyring::KeyringState &k, std::string own_id);

// The code with another person from their newest keys, fetched fresh (and shown to the trust
// state), and the marks. "They have no keys yet." for a person without published keys. For the
// account's own id the code is made from the keys this client holds, never from the server's list,
// and the account carries no marks.
asio::awaitable<api::Result<MemberTrust>> member_trust(keyring::Shared k, std::string own_id,
                                                       std::string other_id, std::int64_t user_id);

// "Mark as verified" for the code the person compared (the twelve groups shown, made from key
// version `shown_version`): the person's versions are fetched fresh, so keys swapped at the server
// since the code was shown are seen, and the mark is stored only when the newest version is still
// `shown_version` and the code made from it is exactly the one shown; otherwise the error "The
// security code changed. Compare the new code before you mark them as verified." and no mark is
// stored. Then the fresh MemberTrust.
asio::awaitable<api::Result<MemberTrust>>
verify_member(keyring::Shared k, std::vector<std::string> shown, std::int64_t shown_version,
              std::string own_id, std::string other_id, std::int64_t user_id);

}  // namespace dwen::core::trust
