// A stateful fake of a Dwen server's account and key API, for the session and keyring tests:
// prelogin with a salt and iteration count per account, the login-secret check, tokens, identity
// records and key backups, people's published key versions, conversations with their epochs and
// envelopes, envelope pages, key requests and shares. Attach it to a FakeServer; routes set on
// the server still answer first, so a test can script an odd reply for one target.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "dwen/testing/fake_server.hpp"

namespace dwen::testing {

class FakeKeys {
 public:
  struct Identity {
    std::optional<std::string> public_key;
    std::optional<std::string> signing_key;
    std::optional<std::string> key_backup;
    std::optional<std::int64_t> keys_version;
  };

  struct Published {
    std::int64_t version = 0;
    std::string public_key;
    std::string signing_key;
  };

  struct Options {
    std::string id = "srv-keys";              // the server description's "id"
    std::optional<std::string> home_domain;   // a home for accounts when set
    std::uint32_t default_iterations = 1000;  // for emails not seeded
    std::size_t page_size = 100;              // rows per envelope page
  };

  FakeKeys();
  explicit FakeKeys(Options options);

  void attach(FakeServer &server);

  // The login secret for a password, salt and count, derived independently of the client.
  static std::string derive_auth(const std::string &password, const std::string &salt_b64,
                                 std::uint32_t iterations);

  // The salt the prelogin gives for an email that no seeded account has.
  std::string prelogin_salt(const std::string &email) const { return salt_for_new(email); }

  // Seeds an account; gives its user id. The salt is base64url.
  std::int64_t add_account(const std::string &email, const std::string &password,
                           const std::string &handle, std::uint32_t iterations,
                           const std::string &salt_b64);
  void set_identity(std::int64_t user, Identity identity);
  Identity identity(std::int64_t user) const;
  // Adds a published key version (as the server does on an identity upload).
  void publish(std::int64_t user, Published keys);
  std::vector<Published> published(std::int64_t user) const;
  // A user with published keys but no login, for the other people of a conversation.
  std::int64_t add_person(const std::string &handle);
  void set_account_member(std::int64_t user, std::optional<std::string> account);

  // Conversations and their keys.
  void add_conversation(std::int64_t id, std::vector<std::int64_t> members,
                        std::int64_t current_epoch = 0, bool needs_rotation = false);
  void set_epoch(std::int64_t id, std::int64_t current_epoch, bool needs_rotation);
  std::int64_t current_epoch(std::int64_t id) const;
  // An envelope the server holds for a member (also listed in that member's pages).
  void put_envelope(std::int64_t conversation, std::int64_t epoch, std::int64_t user,
                    boost::json::object envelope);
  std::optional<boost::json::object> envelope_for(std::int64_t conversation, std::int64_t epoch,
                                                  std::int64_t user) const;
  void add_request(std::int64_t for_user, std::int64_t conversation, std::int64_t epoch,
                   std::int64_t asker, std::int64_t asker_version);

  // Hostile switches: what a server that wants to read or forge can serve.
  // Lists other keys under a version it published before (the version keeps its place).
  void swap_published(std::int64_t user, Published keys);
  // Lists `user` as a member of the conversation (and so as a recipient of its next epoch),
  // whoever its members are.
  void list_member(std::int64_t conversation, std::int64_t user);

  // Failure switches.
  void fail_server_info(bool fail);
  // The nth POST of shares (1-based) answers 500.
  void fail_share_post(int nth);

  // What was received.
  std::vector<boost::json::object> epoch_bodies() const;
  std::vector<std::size_t> share_sizes() const;
  std::vector<boost::json::object> shares() const;
  std::vector<std::string> live_tokens(std::int64_t user) const;
  int identity_uploads() const;

  std::optional<Scripted> handle(const LoggedRequest &request);

 private:
  struct Account {
    std::int64_t id = 0;
    std::string email;
    std::string handle;
    std::optional<std::string> account;
    std::string salt;
    std::uint32_t iterations = 0;
    std::string auth;
    bool can_sign_in = true;
    Identity identity;
    std::vector<Published> published;
  };
  struct Conversation {
    std::vector<std::int64_t> members;
    std::int64_t current_epoch = 0;
    bool needs_rotation = false;
    std::map<std::pair<std::int64_t, std::int64_t>, boost::json::object>
        envelopes;  // (epoch, user)
  };
  struct Row {
    std::int64_t id = 0;
    std::int64_t user = 0;
    std::int64_t conversation = 0;
    std::int64_t epoch = 0;
    boost::json::object envelope;
  };

  std::optional<Scripted> session_route(const LoggedRequest &request);
  std::optional<Scripted> keys_route(const LoggedRequest &request, Account &caller);
  Account *caller(const LoggedRequest &request);
  Account *find_email(const std::string &email);
  Account *find_id(std::int64_t id);
  Scripted signed_reply(Account &account);
  boost::json::object user_record(const Account &account) const;
  static boost::json::value identity_value(const Identity &identity);
  std::string salt_for_new(const std::string &email) const;
  void add_row(std::int64_t user, std::int64_t conversation, std::int64_t epoch,
               boost::json::object envelope);

  Options options_;
  mutable std::mutex mutex_;
  std::map<std::int64_t, Account> accounts_;
  std::map<std::string, std::int64_t> tokens_;
  std::map<std::int64_t, Conversation> conversations_;
  std::vector<Row> rows_;
  std::map<std::int64_t, boost::json::array> requests_;
  std::vector<boost::json::object> epoch_bodies_;
  std::vector<std::size_t> share_sizes_;
  std::vector<boost::json::object> shares_;
  bool fail_server_info_ = false;
  int fail_share_nth_ = 0;
  int share_posts_ = 0;
  int identity_uploads_ = 0;
  std::int64_t next_user_ = 1;
  std::int64_t next_row_ = 1;
};

}  // namespace dwen::testing
