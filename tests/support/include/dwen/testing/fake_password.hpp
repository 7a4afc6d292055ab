// A fake server holding one account for the password change: its prelogin answers (the second
// and later ones may be set apart), the identity record with its key backup, the sealed list of
// servers, the own user record, and POST "/api/v1/me/password", which takes the new login secret
// and key backup only when "current" is the login secret held. Every request needs the token.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "dwen/testing/fake_server.hpp"

namespace dwen::testing {

class FakePassword {
 public:
  struct Account {
    std::string email = "ada@example.org";
    std::string token = "tok-1";
    std::int64_t user_id = 7;
    std::optional<std::string> account = "acct-ada";  // the user record's "account"
    std::string salt;                                 // base64url
    std::uint32_t iterations = 1000;
    std::string auth;                       // the login secret held
    std::optional<std::string> key_backup;  // absent: the identity record has none
    // The "servers" member of GET "/api/v1/me/servers": absent, null or the value given.
    std::optional<boost::json::value> servers;
  };
  struct Options {
    // The answer to every prelogin after the first, when set.
    std::optional<std::string> later_salt;
    std::optional<std::uint32_t> later_iterations;
    unsigned password_status = 0;  // POST "/api/v1/me/password" answers this with an error
    unsigned list_put_status = 0;  // PUT "/api/v1/me/servers" answers this with an error
    bool me_without_user = false;  // GET "/api/v1/me" answers {}
  };

  FakePassword(Account account, Options options);

  void attach(FakeServer &server);
  Account account() const;
  void set_list_put_status(unsigned status);
  // Replaces the held list ("servers" absent when none).
  void set_servers(std::optional<boost::json::value> servers);
  std::optional<Scripted> handle(const LoggedRequest &request);

 private:
  mutable std::mutex mutex_;
  Account account_;
  Options options_;
  int prelogins_ = 0;
};

}  // namespace dwen::testing
