// The stateful fake Dwen server: accounts, tokens, identities and conversations in memory,
// answering the API in the record shapes the client reads. Attach it to a FakeServer with
// attach(); it is safe to use from the test thread while the server thread serves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "dwen/testing/fake_server.hpp"

namespace dwen::testing {

class FakeDwen {
 public:
  struct Info {
    std::string name = "Test Server";
    std::string id = "srv-test";
    std::string registration = "open";
    std::optional<std::string> icon_url;
    std::optional<std::string> home_domain;  // a home for accounts when set
    bool well_known = true;                  // serve "/.well-known/dwen"
  };

  struct Account {
    std::int64_t id = 0;
    std::string email;
    std::string auth_digest;   // SHA-256 of the login secret
    boost::json::object user;  // the User record as served
    std::optional<std::string> public_key;
    std::optional<std::string> signing_key;
    std::optional<std::string> key_backup;
    std::optional<std::int64_t> keys_version;
    std::optional<std::string> servers;  // the sealed server list stored for the account
  };

  struct Device {
    std::uint64_t id = 0;
    std::int64_t user_id = 0;
    std::string name;
    std::string created_at;
  };

  FakeDwen();
  explicit FakeDwen(Info info);

  // Serves this state from the server for every request that no route answers.
  void attach(FakeServer &server);

  // The login secret a client derives from a password with this server's salt and iterations.
  std::string auth_for(const std::string &email, const std::string &password) const;
  static std::string derive_auth(const std::string &password, const std::string &salt,
                                 std::uint32_t iterations);

  // Seeds an account that signs in with the password; gives its user id.
  std::int64_t add_user(const std::string &email, const std::string &password,
                        const std::string &name, bool admin = false);
  // Seeds a channel every account is a member of; gives its id.
  std::int64_t add_channel(const std::string &name, const std::string &topic = {});
  void set_online(std::int64_t user_id, bool online);

  std::uint32_t iterations() const { return iterations_; }
  std::string salt_for(const std::string &email) const;  // base64url, no padding

  std::optional<Account> account(const std::string &email) const;
  std::vector<std::string> tokens_of(std::int64_t user_id) const;
  // The User record of an account as its owner sees it (email included); none when unknown.
  std::optional<boost::json::object> user(std::int64_t user_id) const;
  // Changes an account in place; false when there is none of that id.
  bool edit_account(std::int64_t user_id, const std::function<void(Account &)> &edit);
  // A session token made elsewhere (a passport session) that signs requests in as the account.
  void add_token(const std::string &token, std::int64_t user_id, const std::string &device);

  // One request; none when the path is not one this server knows.
  std::optional<Scripted> handle(const LoggedRequest &request);

 private:
  std::optional<Scripted> handle_locked(const LoggedRequest &request);
  Account *signed_in(const LoggedRequest &request);
  boost::json::object server_info(bool with_kind) const;
  boost::json::object identity(const Account &account) const;
  Scripted signed_reply(Account &account, const std::string &device);
  // PUT "/api/v1/me/status" (fake_status.cpp).
  static Scripted put_status(Account &account, const LoggedRequest &request);
  // DELETE "/api/v1/auth/tokens/{id}" and POST "/api/v1/me/password" (fake_settings.cpp).
  static bool settings_path(const std::string &method, const std::string &path);
  Scripted settings_route(Account &account, const LoggedRequest &request);
  // PATCH "/api/v1/me", PUT "/api/v1/me/away" and "/api/v1/me/dnd", GET and PUT
  // "/api/v1/me/servers" (fake_me.cpp).
  static bool me_path(const std::string &method, const std::string &path);
  Scripted me_route(Account &account, const LoggedRequest &request);
  std::int64_t create_account(const std::string &email, const std::string &auth,
                              const std::string &name, bool admin);

  Info info_;
  std::uint32_t iterations_;  // the stretching floor of the process when it was made
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;                               // by email, lower case
  std::map<std::string, std::pair<std::int64_t, std::uint64_t>> tokens_;  // token to user, device
  std::vector<Device> devices_;
  std::vector<boost::json::object> channels_;
  std::vector<std::int64_t> online_;
  std::int64_t next_user_ = 1;
  std::int64_t next_channel_ = 100;
  std::uint64_t next_device_ = 1;
};

}  // namespace dwen::testing
