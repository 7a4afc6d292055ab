// A fake Dwen server that plays a home for accounts and a server joined with a passport, either
// or both at once. It wraps a FakeDwen (accounts, sign-in, registration, identity uploads) and
// adds, as a home: the sealed server list per account, passports signed with the home's own key,
// and identity uploads that move an account here; as a joined server: passport challenges, the
// join answer with its proof and move proof checked, passport sessions and their renewal.
//
// Checks are made the way a server makes them, on the bytes received: a join proof must hold over
// "dwen/join|", this server's id and the challenge's nonce bytes under the signing key the
// passport names; a move proof over "dwen/move|", the account and the new handle. A request that
// fails a check is refused with 401 (join, renewal) or 400 (identity upload) and recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "dwen/proto/codec.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_server.hpp"

namespace dwen::testing {

class FakeHome {
 public:
  struct Options {
    // info.id is the id challenges name (a key id, for clients to answer them); info.home_domain
    // makes this a home for accounts.
    FakeDwen::Info info;
    std::string expires_at = "2030-01-01T00:00:00Z";     // given to passport sessions
    std::string renewed_until = "2030-06-01T00:00:00Z";  // what a renewal gives
    bool reply_keys_version = true;           // the join reply's identity carries "keys_version"
    std::chrono::milliseconds list_delay{0};  // GET "/api/v1/me/servers" answers this late
  };

  // One answer to a challenge, as received and checked.
  struct Join {
    boost::json::object body;  // the answer body as sent
    std::string server_id;     // the id of the challenge answered (this server's)
    proto::Bytes nonce;        // the challenge's nonce bytes
    std::string account;       // as the passport names them
    std::string handle;
    std::string signing_key;
    bool passport_holds = false;
    bool proof_holds = false;
    std::optional<bool> move_holds;  // none when "move" was null
    bool accepted = false;
  };

  // One identity upload that carried "moving".
  struct Move {
    boost::json::object body;
    std::string statement_handle;  // "@name@domain" the proof was checked against
    bool proof_holds = false;
  };

  FakeHome();
  explicit FakeHome(Options options);

  void attach(FakeServer &server);
  FakeDwen &dwen() { return dwen_; }
  const Options &options() const { return options_; }

  // The public key (base64url SubjectPublicKeyInfo) that signs this home's passports.
  std::string passport_key() const;
  // Takes passports of that home (its domain and key). A home takes its own.
  void trust(const FakeHome &home);

  // The sealed list stored for an account of this home (none until one is stored).
  std::optional<std::string> sealed_list(std::int64_t user) const;
  void set_sealed_list(std::int64_t user, std::optional<std::string> sealed);
  int list_writes() const;
  int passports_issued() const;

  std::vector<Join> joins() const;
  std::vector<Move> moves() const;
  int challenges_issued() const;
  // The account a moved user now answers for (set by a valid move), if any.
  std::optional<std::string> moved_account(std::int64_t user) const;

  // The tokens of the passport sessions this server gave out, in order.
  std::vector<std::string> passport_tokens() const;
  // Forgets every passport session: their renewals get 401 from now on.
  void forget_passport_sessions();
  // The tokens renewed, in order.
  std::vector<std::string> renewed_tokens() const;

  std::optional<Scripted> handle(const LoggedRequest &request);

 private:
  struct Overrides {
    std::string account;
    std::int64_t keys_version = 0;
  };
  struct Checked {
    bool holds = false;
    std::string account;
    std::string handle;
    std::string signing_key;
  };

  std::optional<boost::json::object> user_of(const LoggedRequest &request);
  Checked check_passport(const boost::json::value &passport) const;
  std::optional<Scripted> home_route(const LoggedRequest &request);
  std::optional<Scripted> joined_route(const LoggedRequest &request);

  Options options_;
  FakeDwen dwen_;
  proto::codec::PrivateKey passport_signer_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> trusted_;  // home domain to passport key
  std::map<std::int64_t, std::optional<std::string>> lists_;
  std::map<std::int64_t, Overrides> moved_;
  std::map<std::string, std::string> tickets_;       // ticket to nonce text
  std::map<std::string, std::int64_t> local_users_;  // account to local user id
  std::map<std::string, std::int64_t> sessions_;     // passport token to local user id
  std::vector<std::string> passport_tokens_;
  std::vector<std::string> renewed_;
  std::vector<Join> joins_;
  std::vector<Move> moves_;
  int list_writes_ = 0;
  int passports_ = 0;
  int challenges_ = 0;
  std::int64_t next_local_ = 500;
};

}  // namespace dwen::testing
