/*
 * Turns saved sign-ins and app settings into JSON and back, and keeps them in accounts.json under
 * the configuration folder. Reading goes from text to the Stored records, through a checked
 * conversion, to Accounts; writing goes straight from Accounts to text, so a key added on one side
 * has to be added on the other. The functions that add or forget accounts change only the value in
 * memory, which reaches the disk when save_accounts is called, but forgetting a server deletes its
 * trust files at once.
 */
#include "dwen/core/keys/vault.hpp"

#include <algorithm>
#include <charconv>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "dwen/core/api/api.hpp"
#include "dwen/i18n/i18n.hpp"
#include "dwen/i18n/text.hpp"
#include "dwen/proto/json.hpp"

namespace dwen::core::vault {

namespace fs = std::filesystem;
namespace codec = proto::codec;
namespace json = proto::json;

namespace {

// OPENSSL_cleanse is used because the optimizer may drop a plain memset on memory that is not read
// again. It covers the current size() bytes, so it has to run before the string is shortened or
// reassigned.
void clear(std::string &text) {
  OPENSSL_cleanse(text.data(), text.size());
}

// The stored form of a Via: the device credential is a two-element array [id, secret], read as
// a plain value and checked by hand so that no other shape passes.
struct StoredVia {
  std::string connect;
  std::string id;
  std::string key;
  std::string name;
  std::optional<std::string> invite;
  std::optional<boost::json::value> device;
};

// Mirrors Saved, except that the device inside via is still unchecked; saved_from makes the real
// type out of it.
struct StoredSaved {
  std::string server;
  std::string token;
  std::int64_t user_id = 0;
  std::int64_t keys_version = 0;
  std::string ecdh;
  std::string sign;
  std::optional<StoredVia> via;
  std::optional<std::string> server_id;
  std::optional<std::string> home;
  std::optional<std::string> expires_at;
  std::optional<Stretch> stretch;
};

// Sessions stay in their stored form here because each has to pass saved_from. The home and the
// stretches have no part checked by hand, so they are read straight into their final types.
struct StoredAccounts {
  std::optional<std::string> active;
  std::vector<StoredSaved> sessions;
  std::string theme;
  std::vector<std::string> connects;
  std::optional<Home> home;
  std::vector<KnownStretch> stretches;
};

}  // namespace
}  // namespace dwen::core::vault

namespace dwen::proto::json {

// Used for reading only: write_via spells out the same keys by hand, and the two have to stay in
// step.
template <> struct Record<core::vault::StoredVia> {
  using T = core::vault::StoredVia;
  static constexpr std::string_view what = "via";
  static constexpr auto fields = std::tuple{
      field("connect", &T::connect),      field("id", &T::id),         field("key", &T::key),
      field("name", &T::name, defaulted), field("invite", &T::invite), field("device", &T::device),
  };
};

// Serves both directions, since the writers hand a whole Stretch to json::write_to. Renaming a key
// here changes what is written and also what is accepted from existing files.
template <> struct Record<core::vault::Stretch> {
  using T = core::vault::Stretch;
  static constexpr std::string_view what = "stretch";
  static constexpr auto fields = std::tuple{
      field("email", &T::email),
      field("iterations", &T::iterations),
      field("salt", &T::salt),
  };
};

template <> struct Record<core::vault::KnownStretch> {
  using T = core::vault::KnownStretch;
  static constexpr std::string_view what = "known stretch";
  static constexpr auto fields = std::tuple{
      field("server", &T::server),
      field("stretch", &T::stretch),
  };
};

// Describes reading only; write_saved_to is the matching writer and has to use the same keys.
template <> struct Record<core::vault::StoredSaved> {
  using T = core::vault::StoredSaved;
  static constexpr std::string_view what = "session";
  static constexpr auto fields = std::tuple{
      field("server", &T::server),
      field("token", &T::token),
      field("user_id", &T::user_id),
      field("keys_version", &T::keys_version),
      field("ecdh", &T::ecdh),
      field("sign", &T::sign),
      field("via", &T::via),
      field("server_id", &T::server_id),
      field("home", &T::home),
      field("expires_at", &T::expires_at),
      // Written only for a session made with a password; absent in older files.
      field("stretch", &T::stretch),
  };
};

template <> struct Record<core::vault::Home> {
  using T = core::vault::Home;
  static constexpr std::string_view what = "home";
  static constexpr auto fields = std::tuple{
      field("server", &T::server),
      field("token", &T::token),
      field("handle", &T::handle),
      field("domain", &T::domain),
      field("account", &T::account),
      field("listk", &T::listk),
      field("ecdh", &T::ecdh),
      field("sign", &T::sign),
      field("keys_version", &T::keys_version),
      // Written only while a list waits to be sealed again; absent in every other file.
      field("listk_old", &T::listk_old),
  };
};

// The defaulted members may be missing from the file. write_accounts leaves out only an empty
// stretches list, so that one has to stay defaulted.
template <> struct Record<core::vault::StoredAccounts> {
  using T = core::vault::StoredAccounts;
  static constexpr std::string_view what = "accounts";
  static constexpr auto fields = std::tuple{
      field("active", &T::active),
      field("sessions", &T::sessions, defaulted),
      field("theme", &T::theme, defaulted),
      field("connects", &T::connects, defaulted),
      field("home", &T::home),
      // Written only once a sign-in with a password was made; absent in older files.
      field("stretches", &T::stretches, defaulted),
  };
};

}  // namespace dwen::proto::json

namespace dwen::core::vault {

namespace {

// Every stored record, nested ones included, is a JSON object; the array form the record
// reader takes for wire records is refused.
constexpr json::Options stored_form{.objects_only = true};

// Gives nothing when a device is present but is not exactly an integer followed by a string: [7,
// "abc"] passes, while [7], ["7", "abc"] and [7, "abc", 1] do not. A missing device is fine and
// leaves the route without one.
std::optional<reach::Via> via_from(const StoredVia &stored) {
  reach::Via via;
  via.connect = stored.connect;
  via.id = stored.id;
  via.key = stored.key;
  via.name = stored.name;
  via.invite = stored.invite;
  if (stored.device) {
    const auto *pair = stored.device->if_array();
    // The null and size tests come first because the element reads after them need an array with
    // both entries.
    if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_int64() || !(*pair)[1].is_string()) {
      return std::nullopt;
    }
    via.device = reach::DeviceRoute{(*pair)[0].as_int64(), std::string((*pair)[1].as_string())};
  }
  return via;
}

// Moves the strings out of the stored record, so a record can be converted only once. A malformed
// via fails the whole session instead of yielding one that has silently lost its route.
std::optional<Saved> saved_from(StoredSaved &stored) {
  Saved out;
  out.server = std::move(stored.server);
  out.token = std::move(stored.token);
  out.user_id = stored.user_id;
  out.keys_version = stored.keys_version;
  out.ecdh = std::move(stored.ecdh);
  out.sign = std::move(stored.sign);
  if (stored.via) {
    out.via = via_from(*stored.via);
    if (!out.via) {
      return std::nullopt;
    }
  }
  out.server_id = std::move(stored.server_id);
  out.home = std::move(stored.home);
  out.expires_at = std::move(stored.expires_at);
  out.stretch = std::move(stored.stretch);
  clear(stored.token);
  clear(stored.ecdh);
  clear(stored.sign);
  return out;
}

// Writes the separating comma, the quoted key and the colon, so a value has to follow at once: the
// key via appends ,"via": to the text. Pass first for the opening member of an object, where a
// leading comma would be invalid JSON.
void put_key(std::string &out, std::string_view key, bool first = false) {
  if (!first) {
    out.push_back(',');
  }
  json::write_to(out, std::string(key));
  out.push_back(':');
}

void put_text(std::string &out, std::string_view key, const std::string &value,
              bool first = false) {
  put_key(out, key, first);
  json::write_to(out, value);
}

// The key is written even when there is no value, unlike stretch in write_saved_to, which is left
// out altogether.
void put_optional(std::string &out, std::string_view key, const std::optional<std::string> &value) {
  put_key(out, key);
  json::write_to(out, value);
}

void put_number(std::string &out, std::string_view key, std::int64_t value) {
  put_key(out, key);
  json::write_to(out, value);
}

// The counterpart of via_from: a device goes out as [id, secret], the one shape that function
// takes back.
void write_via(std::string &out, const reach::Via &via) {
  out.push_back('{');
  put_text(out, "connect", via.connect, true);
  put_text(out, "id", via.id);
  put_text(out, "key", via.key);
  put_text(out, "name", via.name);
  put_optional(out, "invite", via.invite);
  put_key(out, "device");
  if (via.device) {
    out.push_back('[');
    json::write_to(out, via.device->id);
    out.push_back(',');
    json::write_to(out, via.device->secret);
    out.push_back(']');
  } else {
    out += "null";
  }
  out.push_back('}');
}

// Appends to the caller's buffer instead of returning a string, so write_accounts can build its
// whole list in one text.
void write_saved_to(std::string &out, const Saved &saved) {
  out.push_back('{');
  put_text(out, "server", saved.server, true);
  put_text(out, "token", saved.token);
  put_number(out, "user_id", saved.user_id);
  put_number(out, "keys_version", saved.keys_version);
  put_text(out, "ecdh", saved.ecdh);
  put_text(out, "sign", saved.sign);
  put_key(out, "via");
  if (saved.via) {
    write_via(out, *saved.via);
  } else {
    out += "null";
  }
  put_optional(out, "server_id", saved.server_id);
  put_optional(out, "home", saved.home);
  put_optional(out, "expires_at", saved.expires_at);
  if (saved.stretch) {
    put_key(out, "stretch");
    json::write_to(out, *saved.stretch);
  }
  out.push_back('}');
}

}  // namespace

// Runs for temporaries and for list elements too, so dropping a session from Accounts also wipes
// its secrets. A new secret field needs its own line here.
Saved::~Saved() {
  clear(token);
  clear(ecdh);
  clear(sign);
}

Home::~Home() {
  clear(token);
  clear(listk);
  if (listk_old) {
    clear(*listk_old);
  }
  clear(ecdh);
  clear(sign);
}

// ---- Accounts file -----------------------------------------------------------------------------

std::string write_saved(const Saved &saved) {
  std::string out;
  out.reserve(128);
  write_saved_to(out, saved);
  return out;
}

// Gives the text that read_accounts takes back. It holds tokens and keys in readable form, so
// whoever calls this has to wipe the result after use, as save_accounts does.
std::string write_accounts(const Accounts &accounts) {
  std::string out;
  out.reserve(128);
  out.push_back('{');
  put_key(out, "active", true);
  json::write_to(out, accounts.active);
  put_key(out, "sessions");
  out.push_back('[');
  for (std::size_t i = 0; i < accounts.sessions.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    write_saved_to(out, accounts.sessions[i]);
  }
  out.push_back(']');
  put_text(out, "theme", accounts.theme);
  put_key(out, "connects");
  json::write_to(out, accounts.connects);
  put_key(out, "home");
  if (accounts.home) {
    json::write_to(out, *accounts.home);
  } else {
    out += "null";
  }
  if (!accounts.stretches.empty()) {
    put_key(out, "stretches");
    json::write_to(out, accounts.stretches);
  }
  out.push_back('}');
  return out;
}

// A failure of the JSON reader is passed on as it is, while a via refused by saved_from becomes a
// malformed session error.
codec::Result<Saved> read_saved(std::string_view text) {
  auto stored = json::read<StoredSaved>(text, stored_form);
  if (!stored) {
    return std::unexpected(stored.error());
  }
  auto saved = saved_from(*stored);
  if (!saved) {
    return std::unexpected(codec::Error::malformed("session"));
  }
  return std::move(*saved);
}

// All or nothing: one bad session refuses the whole text. Skipping it instead would lose that
// session for good at the next save, whereas an error makes load_accounts_checked keep the damaged
// file.
codec::Result<Accounts> read_accounts(std::string_view text) {
  auto stored = json::read<StoredAccounts>(text, stored_form);
  if (!stored) {
    return std::unexpected(codec::Error::malformed("accounts"));
  }
  Accounts out;
  out.active = std::move(stored->active);
  for (auto &one : stored->sessions) {
    auto saved = saved_from(one);
    if (!saved) {
      return std::unexpected(codec::Error::malformed("accounts"));
    }
    out.sessions.push_back(std::move(*saved));
  }
  out.theme = std::move(stored->theme);
  out.connects = std::move(stored->connects);
  out.home = std::move(stored->home);
  out.stretches = std::move(stored->stretches);
  return out;
}

// When keep_file is set, accounts.json must not be written during this run. save_accounts does not
// know of the flag, so the caller has to honour it. A missing file is no error and leaves both the
// notice and the flag unset.
Loaded load_accounts_checked() {
  const auto dir = config_dir();
  if (!dir) {
    return {};
  }
  Loaded out;
  // A folder of another user (one made by a program run as root with this HOME) is not ours to
  // read or write: the person hears of it instead of seeing an empty rail.
  struct stat folder{};
  // A folder that does not exist yet makes stat fail and simply leads to an empty result further
  // down. The effective user is compared because file access is judged by it.
  if (::stat(dir->c_str(), &folder) == 0 && folder.st_uid != ::geteuid()) {
    out.notice = i18n::fill_placeholders(
        i18n::t("Your configuration folder {folder} belongs to another user, so your servers "
                "were not read from it."),
        {{"folder", dir->string()}});
    out.keep_file = true;
    return out;
  }
  // Comes after the ownership check, so no clean-up is tried in another user's folder.
  store::remove_stale_temporaries(*dir);
  store::remove_stale_temporaries(*dir / "trust");

  const fs::path accounts_path = *dir / "accounts.json";
  auto text = store::read_private(accounts_path);
  if (text) {
    auto accounts = read_accounts(*text);
    // Wiped before the result is looked at, so the raw text goes on both the good and the damaged
    // path.
    clear(*text);
    if (accounts) {
      out.accounts = std::move(*accounts);
      return out;
    }
    // Keep the broken file for the person (or a support engineer) instead of saving over it.
    if (auto kept = store::move_aside(accounts_path)) {
      // The damaged file has left its old name, so keep_file stays unset and a new accounts.json
      // may be written. Control goes on to session.json with this notice kept.
      out.notice = i18n::fill_placeholders(
          i18n::t("Your servers file was damaged, so it was kept as {file} and the app started "
                  "without it."),
          {{"file", kept->string()}});
    } else {
      // It stays where it is: nothing may replace it.
      out.notice = i18n::fill_placeholders(i18n::t("Your servers could not be read: {err}"),
                                           {{"err", i18n::t("the file is damaged")}});
      out.keep_file = true;
      return out;
    }
  } else if (!text.error().missing) {
    // A read that failed says nothing about the file: it may read fine the next time. It stays
    // as it is, and this run writes nothing over it.
    out.notice = i18n::fill_placeholders(i18n::t("Your servers could not be read: {err}"),
                                         {{"err", text.error().text}});
    out.keep_file = true;
    return out;
  }
  // Reached only when accounts.json is missing or was just moved aside; a file that read well or
  // has to stay in place returns earlier.
  const fs::path legacy_path = *dir / "session.json";
  auto legacy_text = store::read_file(legacy_path);
  if (!legacy_text) {
    return out;
  }
  auto legacy = read_saved(*legacy_text);
  clear(*legacy_text);
  if (!legacy) {
    return out;
  }
  upsert_account(out.accounts, std::move(*legacy));
  // The old file goes only after its session was saved, so a failed save leaves it for the next
  // start. A failed removal can be ignored: once accounts.json reads well, session.json is no
  // longer looked at.
  if (save_accounts(out.accounts)) {
    std::error_code ignored;
    fs::remove(legacy_path, ignored);
  }
  return out;
}

// Drops the notice and keep_file, so from this result an unreadable file looks the same as an
// empty one.
Accounts load_accounts() {
  return std::move(load_accounts_checked().accounts);
}

// Replaces the whole file with the given value, so accounts missing from it are gone afterwards.
// Having no configuration folder is an error here, although loading treats it as an empty result.
std::expected<void, std::string> save_accounts(const Accounts &accounts) {
  const auto dir = config_dir();
  if (!dir) {
    return std::unexpected(std::string("no config directory"));
  }
  if (auto ec = store::make_private_dir(*dir)) {
    return std::unexpected(ec.message());
  }
  std::string text = write_accounts(accounts);
  const auto ec = store::write_private(*dir / "accounts.json", text);
  // Stands before the error check so that a failed write wipes the text too.
  clear(text);
  if (ec) {
    return std::unexpected(ec.message());
  }
  return {};
}

namespace {

// Both addresses go through api::server_url and both emails through to_lower at comparison time;
// the stored entry keeps its own spelling.
bool same_account(const KnownStretch &known, std::string_view server, std::string_view email) {
  return api::server_url(known.server) == api::server_url(server) &&
         i18n::to_lower(known.stretch.email) == i18n::to_lower(email);
}

}  // namespace

// Erasing first and appending after keeps one entry per account with the newest last. That order
// stands for age: known_stretch searches from the back and the trim cuts from the front. The
// arguments must not refer into accounts.stretches, because the erase would shift the entries
// under them.
void remember_stretch(Accounts &accounts, std::string_view server, const Stretch &stretch) {
  std::erase_if(accounts.stretches, [&](const KnownStretch &known) {
    return same_account(known, server, stretch.email);
  });
  accounts.stretches.push_back(KnownStretch{std::string(server), stretch});
  // With a limit of 3 and 5 entries, the range from begin to end - 3 holds the 2 oldest. The size
  // test keeps that range from starting before the list.
  if (accounts.stretches.size() > stretches_kept) {
    accounts.stretches.erase(accounts.stretches.begin(),
                             accounts.stretches.end() - std::ptrdiff_t(stretches_kept));
  }
}

// Goes backwards so that the newest entry wins if a file holds several for one account.
std::optional<Stretch> known_stretch(const std::vector<KnownStretch> &stretches,
                                     std::string_view server, std::string_view email) {
  for (auto it = stretches.rbegin(); it != stretches.rend(); ++it) {
    if (same_account(*it, server, email)) {
      return it->stretch;
    }
  }
  return std::nullopt;
}

// Keeps one session per server: signing in as another user there replaces the earlier session. The
// stretch and the server are used before the final move, which would leave them emptied.
void upsert_account(Accounts &accounts, Saved saved) {
  if (saved.stretch) {
    remember_stretch(accounts, saved.server, *saved.stretch);
  }
  accounts.active = saved.server;
  auto it = std::find_if(accounts.sessions.begin(), accounts.sessions.end(),
                         [&](const Saved &one) { return one.server == saved.server; });
  if (it != accounts.sessions.end()) {
    *it = std::move(saved);
  } else {
    accounts.sessions.push_back(std::move(saved));
  }
}

std::vector<std::string> forget_server_accounts(Accounts &accounts, std::string_view server) {
  return forget_server_accounts(accounts, server, remove_trust_file);
}

// A failed removal is collected and does not stop the rest, so the session is forgotten even if
// its trust file stays. An empty result means no removal failed. The server text must not point
// into accounts, since it is still compared after the sessions are erased.
std::vector<std::string> forget_server_accounts(Accounts &accounts, std::string_view server,
                                                const TrustRemover &remove) {
  std::vector<std::string> failures;
  for (const auto &one : accounts.sessions) {
    if (one.server == server) {
      // What the server asked of the password stays known after the session goes, so that a
      // weaker answer at the next sign-in is still refused (a file of an older version holds it
      // only in the session; the session's is the latest either way).
      if (one.stretch) {
        // This changes accounts.stretches only, so the loop over the sessions and the reference
        // passed in stay valid.
        remember_stretch(accounts, one.server, *one.stretch);
      }
      if (auto removed = remove(one.server, one.user_id); !removed) {
        failures.push_back(std::move(removed.error()));
      }
    }
  }
  std::erase_if(accounts.sessions, [&](const Saved &one) { return one.server == server; });
  if (accounts.home && accounts.home->server == server) {
    accounts.home.reset();
  }
  // With sessions A, B and C and B active, forgetting B makes A active; forgetting C leaves B
  // active.
  if (accounts.active && *accounts.active == server) {
    if (accounts.sessions.empty()) {
      accounts.active.reset();
    } else {
      accounts.active = accounts.sessions.front().server;
    }
  }
  return failures;
}

// ---- Trust files -------------------------------------------------------------------------------

std::string trust_file_name(std::string_view server, std::int64_t user_id) {
  // The name is the first 8 bytes of the SHA-256 of server|user_id as 16 hex digits, which suits
  // any address as a file name. Changing this text, even the spelling of the server, leads to
  // another file, and existing trust files would no longer be found.
  std::string text(server);
  text.push_back('|');
  char digits[24];
  // The longest int64 takes 20 characters with its sign, so the conversion fits. No terminator is
  // written; the returned end pointer bounds the append.
  text.append(digits, std::to_chars(digits, digits + sizeof digits, user_id).ptr);
  const auto digest = codec::sha256(codec::as_bytes(text));
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    constexpr const char *hex = "0123456789abcdef";
    // The high half comes first: a byte of 0xa7 gives index 10 and then 7, so "a7".
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out + ".json";
}

std::optional<fs::path> trust_path(std::string_view server, std::int64_t user_id) {
  const auto dir = config_dir();
  if (!dir) {
    return std::nullopt;
  }
  return *dir / "trust" / trust_file_name(server, user_id);
}

// A file that is already gone counts as removed, so the call can be repeated.
std::expected<void, std::string> remove_trust_file(std::string_view server, std::int64_t user_id) {
  const auto path = trust_path(server, user_id);
  if (!path) {
    return {};
  }
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(ec.message());
  }
  return {};
}

}  // namespace dwen::core::vault
