// The home account's services: the sealed list of servers the person joined with the account,
// and joining another server with a passport from the home.
//
// The list is sealed on this computer under the password-derived list key and bound to the
// account (the `account` of the home record), so the home keeps it without being able to read it.
// The network operations are asio awaitables that run inside I/O jobs; each makes its own
// connection context and keeps nothing between calls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "dwen/core/api/api.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/proto/codec.hpp"
#include "dwen/proto/json.hpp"

// ---- The passport exchange records
// ---------------------------------------------------------------

namespace dwen::core::home {

// The home's signed statement. Neither member is looked into: both are passed on as received.
struct Passport {
  std::string body;
  std::string sig;
  friend bool operator==(const Passport &, const Passport &) = default;
};

// The reply of POST "/api/v1/me/passport" at the home.
struct Issued {
  Passport passport;
};

// The reply of GET "/api/v1/auth/passport" at the server being joined.
struct Challenge {
  std::string nonce;      // base64url
  std::string ticket;     // given back unchanged with the answer
  std::string server_id;  // the server's own id
};

// A passport from its JSON text: an object with the string members "body" and "sig", or an array
// of the two strings; Malformed "passport" otherwise.
proto::codec::Result<Passport> read_passport(std::string_view text);

// {"body": …, "sig": …}, both as JSON strings.
boost::json::value passport_value(const Passport &passport);

}  // namespace dwen::core::home

namespace dwen::core::home {

namespace asio = boost::asio;
using api::ApiError;
using api::Result;

// ---- The server list
// -----------------------------------------------------------------------------

// One entry of the home's list: the server's id and the address used to reach and join it.
struct Listed {
  std::string id;
  std::string address;
  friend bool operator==(const Listed &, const Listed &) = default;
};

// An opened session with its stored form, as a join gives it.
using Opened = std::pair<session::Session, vault::Saved>;

// The compact plain form: [{"id":…,"address":…},…], "[]" for an empty list.
std::string write_list(const std::vector<Listed> &entries);

// The plain form read back by the strict record reader (white space, members in any order, extra
// members ignored, an entry as a two-text array); Malformed "server list" for anything else.
proto::codec::Result<std::vector<Listed>> read_list(std::string_view text);

// The text every sealing of a home's list is bound to: the home record's `account`. Every place
// that seals or opens the list (the list jobs, the move to a new home, a password change) goes
// through open_list_text / seal_list_text so that no two of them can bind it differently.
std::string_view list_owner(const vault::Home &home);

// Seals plain list bytes under a list key for the home's account.
std::string seal_list_text(proto::codec::SymmetricKeyView list_key, const vault::Home &home,
                           proto::ByteView plain);

// Opens a sealed list text under a list key for the home's account; the protocol library's text
// ("malformed base64", "malformed sealed list", "ciphertext does not open"), no status.
Result<proto::Bytes> open_list_text(proto::codec::SymmetricKeyView list_key,
                                    const vault::Home &home, std::string_view sealed);

// Opens the home's sealed list under its list key, or, when that fails and a key from before a
// password change is still kept (`listk_old`), under that one. The failure is the one of the
// current key.
Result<proto::Bytes> open_home_list(const vault::Home &home, std::string_view sealed);

// A sign-in that brings the home record afresh knows only the list key of the password it used:
// when the stored record is the same home (address and account) and still keeps a key the list
// may be sealed under, the fresh record keeps it too, so that the list can still be opened and
// sealed again.
void keep_pending_list_key(const std::optional<vault::Home> &stored, vault::Home &fresh);

// The 32-byte list key of its base64url text: "malformed base64" or "malformed key", no status.
Result<proto::codec::SymmetricKey> decode_list_key(std::string_view text);

// GET "/api/v1/me/servers" at the home, opened with open_home_list. An absent or null list
// is the empty list (the key is not looked at then). A list that opens but does not read gives
// "Your list of servers could not be read.".
asio::awaitable<Result<std::vector<Listed>>> list_home_servers(vault::Home home);

// Seals the entries in their order under the home's list key (never under `listk_old`) and
// stores them with PUT "/api/v1/me/servers". A list key that does not decode fails before
// anything is sent.
asio::awaitable<Result<void>> save_home_servers(vault::Home home, std::vector<Listed> entries);

// One read-change-write round of the home's list. Rounds of the same home (its address and
// account) in this process run one at a time, and the list is read inside the round, just before
// the write, so two rounds that overlap both keep their change. `change` is given the list as read
// and returns the list to store.
asio::awaitable<Result<void>>
update_home_servers(vault::Home home,
                    std::function<std::vector<Listed>(std::vector<Listed>)> change);

// Takes the home's list lock (the one update_home_servers rounds take) and holds it until the
// handle given goes, for a writer that is not one read-change-write round.
asio::awaitable<std::shared_ptr<void>> hold_list_lock(vault::Home home);

// ---- Passports
// -----------------------------------------------------------------------------------

// POST "/api/v1/me/passport" at the home with an empty object; a new passport on every call.
asio::awaitable<Result<Passport>> issue_passport(vault::Home home);

// "This server answered with another server's challenge, so you were not signed in.": the
// refusal of a challenge that names a server other than the one being joined (no status).
std::string text_other_servers_challenge();

// The id a join's proof must name for the server at `address`: for a server reached through a
// Connect ("https://{connect}/s/{id}") the id of its pinned link, whose key the Connect's signed
// record and the link itself checked; otherwise `described`, the id its description gives.
std::string join_server_id(std::string_view address, std::string_view described);

// The entry of `known` that holds the server id `id` at another address than `address`
// (addresses compared as api::server_url writes them), or none: a server that claims the id of
// one this person already uses elsewhere is not joined or signed in to.
std::optional<Listed> claimed_elsewhere(std::string_view id, std::string_view address,
                                        const std::vector<Listed> &known);
// "This server says it is {name}, which you already use at {address}."
std::string text_claimed_elsewhere(std::string_view name, std::string_view address);

// Joins the server at `address` with the home account: a passport from the home, the server's
// challenge, the join proof signed with the account's signing key, and the answer with the
// device name and the move proof (JSON null when none). Before anything is signed the challenge's
// "server_id" must be a key id equal to `expected_server_id`, the id this client already holds
// for that server (its entry in the home's list, its description, or the Connect's record);
// otherwise nothing is signed or sent and the join fails with text_other_servers_challenge(), so
// a server cannot have the client answer another server's challenge for it. For a server reached
// through a Connect the expected id must also be the one of its pinned link (join_server_id).
asio::awaitable<Result<Opened>> present_passport(vault::Home home, std::string address,
                                                 std::string device,
                                                 std::optional<std::string> move_proof,
                                                 std::string expected_server_id);

}  // namespace dwen::core::home

// ---- Declarations
// --------------------------------------------------------------------------------

namespace dwen::proto::json {

template <> struct Record<core::home::Passport> {
  using T = core::home::Passport;
  static constexpr std::string_view what = "passport";
  static constexpr auto fields = std::tuple{field("body", &T::body), field("sig", &T::sig)};
};

template <> struct Record<core::home::Issued> {
  using T = core::home::Issued;
  static constexpr std::string_view what = "passport";
  static constexpr auto fields = std::tuple{field("passport", &T::passport)};
};

template <> struct Record<core::home::Challenge> {
  using T = core::home::Challenge;
  static constexpr std::string_view what = "passport challenge";
  static constexpr auto fields = std::tuple{
      field("nonce", &T::nonce),
      field("ticket", &T::ticket),
      field("server_id", &T::server_id),
  };
};

template <> struct Record<core::home::Listed> {
  using T = core::home::Listed;
  static constexpr std::string_view what = "server list";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("address", &T::address)};
};

}  // namespace dwen::proto::json
