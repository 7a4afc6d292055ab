/*
 * Remembers which public keys each person was seen with, notes when they change or are renewed,
 * and computes the security codes two people compare. The state is loaded from a JSON file,
 * altered in memory and written back after each change that matters. Observing a key list pins
 * unseen versions and sets marks; confirming a code replaces the pins and clears those marks. A
 * stored confirmation counts only while it equals the code computed from the newest keys, so a key
 * change ends it without any clean-up. The operations on a keyring read the shared state under its
 * trust mutex.
 */
#include "dwen/core/keys/trust.hpp"

#include "dwen/i18n/text.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "dwen/core/keys/identity.hpp"
#include "dwen/core/keys/message.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/core/store/private_files.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::core::trust {

namespace codec = proto::codec;
namespace fs = std::filesystem;

namespace {

using i18n::decimal;

// A user id or key version as an object key: the canonical decimal text of a signed 64-bit value.
std::optional<std::int64_t> id_key(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Turning the number back into text refuses spellings that parse but are not canonical: "007"
  // gives 7, which prints as "7". Otherwise two different keys in the file could name the same
  // person. The end check refuses trailing characters such as "12x".
  if (ec != std::errc() || end != text.data() + text.size() || decimal(value) != text) {
    return std::nullopt;
  }
  return value;
}

// The file's shape before its keys are checked: ids are still text, and a key pair is a list whose
// length read_pins has to test.
struct StoredPins {
  std::map<std::string, std::map<std::string, std::vector<std::string>>> people;
  std::map<std::string, std::string> verified;
  std::vector<std::int64_t> changed;
  std::vector<std::int64_t> renewed;
};

}  // namespace
}  // namespace dwen::core::trust

template <> struct dwen::proto::json::Record<dwen::core::trust::StoredPins> {
  using T = dwen::core::trust::StoredPins;
  static constexpr std::string_view what = "trust file";
  // These names are the keys write_pins writes by hand, so the two must change together.
  static constexpr auto fields = std::tuple{
      field("people", &T::people, defaulted),
      field("verified", &T::verified, defaulted),
      field("changed", &T::changed, defaulted),
      field("renewed", &T::renewed, defaulted),
  };
};

namespace dwen::core::trust {

// ---- The trust file ----------------------------------------------------------------------------

std::string write_pins(const TrustState &state) {
  namespace json = proto::json;
  // With one person 42 marked as changed, the result looks like
  // {"people":{"42":{"1":["pub","sign"]}},"verified":{},"changed":[42],"renewed":[]}. The public
  // key comes first in each pair and the signing key second, the order read_pins relies on.
  std::string out;
  out.reserve(128);
  out += "{\"people\":{";
  bool first_person = true;
  for (const auto &[user, versions] : state.people) {
    if (!first_person) {
      out.push_back(',');
    }
    first_person = false;
    json::write_to(out, decimal(user));
    out += ":{";
    bool first_version = true;
    for (const auto &[version, pair] : versions) {
      if (!first_version) {
        out.push_back(',');
      }
      first_version = false;
      json::write_to(out, decimal(version));
      out += ":[";
      json::write_to(out, pair.first);
      out.push_back(',');
      json::write_to(out, pair.second);
      out.push_back(']');
    }
    out.push_back('}');
  }
  out += "},\"verified\":{";
  bool first = true;
  for (const auto &[user, text] : state.verified) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    json::write_to(out, decimal(user));
    out.push_back(':');
    json::write_to(out, text);
  }
  out += "},\"changed\":";
  json::write_to(out, std::vector<std::int64_t>(state.changed.begin(), state.changed.end()));
  out += ",\"renewed\":";
  json::write_to(out, std::vector<std::int64_t>(state.renewed.begin(), state.renewed.end()));
  out.push_back('}');
  return out;
}

// All or nothing: one bad id or one pair of the wrong length rejects the whole text, so a caller
// never gets part of the pins. The path is not in the text, so the caller has to set it.
codec::Result<TrustState> read_pins(std::string_view text) {
  const auto bad = std::unexpected(codec::Error::malformed("trust file"));
  const auto at = text.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos || text[at] != '{') {
    return bad;
  }
  // A key given twice anywhere (a person or a version listed twice) makes the file broken, as
  // for every other stored record; the maps below alone would keep the later value.
  if (!proto::json::read<boost::json::value>(text)) {
    return bad;
  }
  auto stored = proto::json::read<StoredPins>(text);
  if (!stored) {
    return bad;
  }
  TrustState out;
  for (const auto &[user_text, versions] : stored->people) {
    const auto user = id_key(user_text);
    if (!user) {
      return bad;
    }
    // Creates the person's entry even when no versions follow; observe_keys treats such an empty
    // entry as a person not seen before.
    auto &mine = out.people[*user];
    for (const auto &[version_text, pair] : versions) {
      const auto version = id_key(version_text);
      if (!version || pair.size() != 2) {
        return bad;
      }
      mine[*version] = {pair[0], pair[1]};
    }
  }
  for (const auto &[user_text, code] : stored->verified) {
    const auto user = id_key(user_text);
    if (!user) {
      return bad;
    }
    out.verified[*user] = code;
  }
  out.changed.insert(stored->changed.begin(), stored->changed.end());
  out.renewed.insert(stored->renewed.begin(), stored->renewed.end());
  return out;
}

// Reports no error to the caller: no path, no file, an unreadable file and a broken file all give
// an empty state. Apart from the first case the path is still set, so later saves go to the usual
// place.
TrustState load_state(std::string_view server, std::int64_t user_id) {
  TrustState empty;
  empty.path = vault::trust_path(server, user_id);
  if (!empty.path) {
    return empty;
  }
  bool missing = false;
  auto text = store::read_file(*empty.path, &missing);
  if (!text) {
    // A file that exists but could not be read is moved away, so that the next save does not
    // replace it. A missing file is the normal first start and needs nothing.
    if (!missing) {
      store::move_aside(*empty.path);
    }
    return empty;
  }
  auto state = read_pins(*text);
  if (!state) {
    // Kept for the person instead of being saved over with an empty state.
    store::move_aside(*empty.path);
    return empty;
  }
  state->path = empty.path;
  return std::move(*state);
}

// Without a path the state lives in memory only. A failure to make a folder or write the file is
// not reported, and the state in memory stays as it is.
void save_state(const TrustState &state) {
  if (!state.path) {
    return;
  }
  const fs::path folder = state.path->parent_path();
  // The outer folder is made before the inner one. A true result from make_private_dir means
  // failure, so each of these checks gives up on the save.
  if (folder.has_parent_path() && store::make_private_dir(folder.parent_path())) {
    return;
  }
  if (store::make_private_dir(folder)) {
    return;
  }
  (void)store::write_private(*state.path, write_pins(state));
}

// ---- Security codes ----------------------------------------------------------------------------

std::string party_id(const records::User &user) {
  // The id goes into the hash of the code and decides the order of its halves, so both people must
  // arrive at the same text for the same user. A user without an account name and with id 42
  // becomes "42".
  if (user.account) {
    return *user.account;
  }
  return decimal(user.id);
}

// Hashes a label with the id and both decoded keys, then turns the first 30 of the 32 digest bytes
// into six groups of five digits. Either key failing to decode fails the whole half.
codec::Result<std::vector<std::string>> code_half(const CodeParty &party) {
  auto public_key = codec::b64_decode(party.public_key);
  if (!public_key) {
    return std::unexpected(public_key.error());
  }
  auto signing_key = codec::b64_decode(party.signing_key);
  if (!signing_key) {
    return std::unexpected(signing_key.error());
  }
  const std::string label = "dwen/safety|" + party.id + "|";
  const auto digest =
      codec::sha256(codec::concat({codec::as_bytes(label), *public_key, *signing_key}));
  std::vector<std::string> out;
  for (std::size_t k = 0; k < 6; ++k) {
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < 5; ++i) {
      // Five bytes are read as one big-endian number and reduced to five digits: the bytes 00 00
      // 01 86 a5 are 100005, which leaves 5 and prints as "00005".
      number = (number << 8) | digest[5 * k + i];
    }
    // Five digits and the terminator snprintf writes; the terminator is left out of the string
    // built below.
    char group[6];
    const auto value = static_cast<unsigned>(number % 100000);
    std::snprintf(group, sizeof group, "%05u", value);
    out.emplace_back(group, 5);
  }
  return out;
}

// Sorting the parties by id gives both people the same code whichever of them is passed first. The
// result has twelve groups, six for each party, or the error of the half that failed.
codec::Result<std::vector<std::string>> security_code(const CodeParty &a, const CodeParty &b) {
  // Bytewise order of the ids (std::string compares char_traits<char>, which orders as unsigned
  // char): a text order, so "10" comes before "9".
  const bool a_first = a.id.compare(b.id) <= 0;
  const CodeParty &first = a_first ? a : b;
  const CodeParty &second = a_first ? b : a;
  auto one = code_half(first);
  if (!one) {
    return std::unexpected(one.error());
  }
  auto two = code_half(second);
  if (!two) {
    return std::unexpected(two.error());
  }
  one->insert(one->end(), two->begin(), two->end());
  return std::move(*one);
}

// The form in which codes are stored and compared: 60 digits without separators. Since each group
// has exactly five digits, the joined text still stands for one list of groups only.
std::string joined(const std::vector<std::string> &code) {
  std::string out;
  for (const auto &group : code) {
    out += group;
  }
  return out;
}

// Returns null for an empty list. Otherwise the pointer leads into the caller's vector and is
// valid only while that vector stays unchanged. On equal versions the later entry wins: of 1, 3, 3
// the second 3 is returned.
const keyring::KeyVersion *newest(const std::vector<keyring::KeyVersion> &versions) {
  const keyring::KeyVersion *out = nullptr;
  for (const auto &one : versions) {
    if (out == nullptr || one.version >= out->version) {
      out = &one;
    }
  }
  return out;
}

// ---- Marks -------------------------------------------------------------------------------------

Observed observe_keys(TrustState &state, std::int64_t user_id,
                      const std::vector<keyring::KeyVersion> &versions) {
  // A person with no pins yet is trusted at first sight: the versions are stored and no mark is
  // set. An empty list from the caller changes no pin and saves nothing.
  auto &seen = state.people[user_id];
  const bool had_any = !seen.empty();
  // Taken before the loop adds pins, so new versions are compared with what was known before this
  // call.
  const std::int64_t greatest = had_any ? seen.rbegin()->first : 0;
  Observed out;
  if (versions.empty()) {
    return out;
  }
  // A version the list names more than once counts by its last entry, as everywhere else (the
  // newest version, the stored pins of a verify, the identity a message is checked with): an
  // earlier entry that a later one replaces is never used, so it neither marks nor is stored.
  std::map<std::int64_t, std::size_t> last_entry;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    last_entry[versions[i].version] = i;
  }
  bool stored = false;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    const auto &one = versions[i];
    if (last_entry.at(one.version) != i) {
      continue;
    }
    auto it = seen.find(one.version);
    if (it != seen.end()) {
      // The old pin stays in place when the keys differ, so the same list counts as changed again
      // on the next call. Only mark_verified replaces a pin.
      if (it->second.first != one.public_key || it->second.second != one.signing_key) {
        out.outcome = Outcome::Changed;
      }
      continue;
    }
    seen.emplace(one.version, std::pair{one.public_key, one.signing_key});
    stored = true;
    // Only a version above those known before counts as renewal: with 1 and 2 pinned, a new 3
    // renews, while with only 2 pinned a new 1 is stored without a mark. A change already found is
    // not downgraded, and one found later in the list replaces a renewal.
    if (had_any && one.version > greatest && out.outcome == Outcome::Nothing) {
      out.outcome = Outcome::Renewed;
    }
  }
  if (out.outcome == Outcome::Renewed) {
    state.renewed.insert(user_id);
  } else if (out.outcome == Outcome::Changed) {
    state.changed.insert(user_id);
  }
  // New pins are saved even when no mark was set, or a first sighting would be forgotten at the
  // next start.
  if (out.outcome != Outcome::Nothing || stored) {
    save_state(state);
    out.saved = state.path.has_value();
  }
  return out;
}

// Recomputes the code from the given versions and goes on only if it equals the one the person
// compared. On false the state is untouched, whether there were no keys, a key did not decode, or
// the code differs.
bool mark_verified(TrustState &state, std::int64_t user_id, std::string_view code,
                   const std::vector<keyring::KeyVersion> &versions, const CodeParty &own,
                   std::string_view other_id) {
  const keyring::KeyVersion *latest = newest(versions);
  if (latest == nullptr) {
    return false;
  }
  auto now =
      security_code(own, CodeParty{std::string(other_id), latest->public_key, latest->signing_key});
  if (!now || joined(*now) != code) {
    return false;
  }
  auto &seen = state.people[user_id];
  for (const auto &one : versions) {
    // Overwrites pins, unlike observe_keys, since the person has now confirmed the current keys.
    // Versions missing from the list keep their old pins, and a repeated version ends with its
    // last entry.
    seen[one.version] = {one.public_key, one.signing_key};
  }
  state.verified[user_id] = std::string(code);
  // Both marks go, because the confirmation answers the change as well as the renewal.
  state.changed.erase(user_id);
  state.renewed.erase(user_id);
  save_state(state);
  return true;
}

// ---- Operations on a keyring -------------------------------------------------------------------

void clear_renewed(keyring::KeyringState &k, std::int64_t user_id) {
  update(k, [user_id](TrustState &state) {
    // Saves only when a mark was really removed, so repeated calls do not rewrite the file.
    if (state.renewed.erase(user_id) > 0) {
      save_state(state);
    }
    return true;
  });
}

// Both marks are read under one lock, so they belong to the same moment.
KeyFlags key_flags(const keyring::KeyringState &k, std::int64_t user_id) {
  std::lock_guard lock(k.trust_mutex);
  return KeyFlags{k.trust.changed.contains(user_id), k.trust.renewed.contains(user_id)};
}

// The keys come from the pair held in the keyring, so the own half of a code does not depend on a
// fetched list.
CodeParty own_party(const keyring::KeyringState &k, std::string own_id) {
  return CodeParty{std::move(own_id), k.ecdh.public_key().text(), k.sign.public_key().text()};
}

namespace {

// Builds the code from the newest version and then looks up what is stored about the person.
// Having no keys is an error here, as there is nothing to compare.
api::Result<MemberTrust> trust_from(const keyring::KeyringState &k,
                                    const std::vector<keyring::KeyVersion> &versions,
                                    const std::string &own_id, const std::string &other_id,
                                    std::int64_t user_id) {
  const keyring::KeyVersion *latest = newest(versions);
  if (latest == nullptr) {
    return std::unexpected(api::ApiError{i18n::t("They have no keys yet."), std::nullopt});
  }
  auto code = security_code(own_party(k, own_id),
                            CodeParty{other_id, latest->public_key, latest->signing_key});
  if (!code) {
    return std::unexpected(api::codec_error(code.error()));
  }
  MemberTrust out;
  out.code = std::move(*code);
  out.key_version = latest->version;
  // Locked only after the code is computed, so hashing does not hold up others; the three answers
  // below then come from one state.
  std::lock_guard lock(k.trust_mutex);
  auto it = k.trust.verified.find(user_id);
  // The stored code must equal today's. After a confirmation with version 1, a newest version 2
  // with other keys gives another code, and the person no longer counts as verified although the
  // old entry is still there.
  out.verified = it != k.trust.verified.end() && it->second == joined(out.code);
  out.changed = k.trust.changed.contains(user_id);
  out.renewed = k.trust.renewed.contains(user_id);
  return out;
}

// A person's versions for a code, fetched fresh; for the account itself the keys it holds, never
// what the server lists under its id.
asio::awaitable<keyring::KeyResult<std::vector<keyring::KeyVersion>>>
versions_for_code(keyring::Shared k, std::int64_t user_id) {
  if (user_id == k->user_id) {
    co_return std::vector{k->own_keys};
  }
  co_return co_await keyring::fetch_user_keys(std::move(k), user_id, true);
}

}  // namespace

asio::awaitable<api::Result<MemberTrust>> member_trust(keyring::Shared k, std::string own_id,
                                                       std::string other_id, std::int64_t user_id) {
  // The shared pointer is copied into the call and not moved, because the keyring is needed again
  // once the fetch has finished.
  auto versions = co_await versions_for_code(k, user_id);
  if (!versions) {
    co_return std::unexpected(std::move(versions.error()));
  }
  co_return trust_from(*k, *versions, own_id, other_id, user_id);
}

// Confirms the code the person saw on screen against freshly fetched keys. Keys may have changed
// since it was shown, so both the version and the code itself must still match before anything is
// stored.
asio::awaitable<api::Result<MemberTrust>>
verify_member(keyring::Shared k, std::vector<std::string> shown, std::int64_t shown_version,
              std::string own_id, std::string other_id, std::int64_t user_id) {
  auto versions = co_await versions_for_code(k, user_id);
  if (!versions) {
    co_return std::unexpected(std::move(versions.error()));
  }
  const CodeParty own = own_party(*k, own_id);
  const keyring::KeyVersion *latest = newest(*versions);
  const bool stored =
      latest != nullptr && latest->version == shown_version && update(*k, [&](TrustState &state) {
        return mark_verified(state, user_id, joined(shown), *versions, own, other_id);
      });
  if (!stored) {
    co_return std::unexpected(api::ApiError{
        i18n::t("The security code changed. Compare the new code before you mark them as "
                "verified."),
        std::nullopt});
  }
  // The answer is built anew from another fetch and the updated state, so a key that arrived in
  // the meantime shows in the result.
  co_return co_await member_trust(std::move(k), std::move(own_id), std::move(other_id), user_id);
}

}  // namespace dwen::core::trust
