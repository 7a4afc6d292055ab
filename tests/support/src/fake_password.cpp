/*
 * Plays the server side of one account in memory: prelogin, key backup, server list, profile and
 * password change. Requests arrive through the handler that attach installs and end in handle,
 * which answers prelogin openly, then demands the bearer token for everything else. The account
 * and options can be changed by a test while requests are served, so each access after
 * construction holds the mutex. The installed handler keeps a pointer to this object, which must
 * therefore outlive the server's use of it.
 */
#include "dwen/testing/fake_password.hpp"

#include <utility>

#include <boost/json/object.hpp>

#include "fake_replies.hpp"

namespace dwen::testing {

namespace json = boost::json;
using detail::body_object;
using detail::error;
using detail::reply;

FakePassword::FakePassword(Account account, Options options)
    : account_(std::move(account)), options_(std::move(options)) {}

void FakePassword::attach(FakeServer &server) {
  server.set_handler([this](const LoggedRequest &request) { return handle(request); });
}

FakePassword::Account FakePassword::account() const {
  std::lock_guard lock(mutex_);
  return account_;
}

void FakePassword::set_list_put_status(unsigned status) {
  std::lock_guard lock(mutex_);
  options_.list_put_status = status;
}

void FakePassword::set_servers(std::optional<boost::json::value> servers) {
  std::lock_guard lock(mutex_);
  account_.servers = std::move(servers);
}

std::optional<Scripted> FakePassword::handle(const LoggedRequest &request) {
  std::lock_guard lock(mutex_);
  const std::string path = request.path();
  const std::string &method = request.method;
  if (method == "GET" && path == "/api/v1/auth/prelogin") {
    // The counter is tested before it grows: the first prelogin gets the account's own values, and
    // from the second on later_salt and later_iterations take over, each only if set.
    const bool later = prelogins_++ > 0;
    const std::string salt = later && options_.later_salt ? *options_.later_salt : account_.salt;
    const std::uint32_t iterations =
        later && options_.later_iterations ? *options_.later_iterations : account_.iterations;
    return reply(200, json::object{{"salt", salt}, {"iterations", iterations}});
  }
  // Unknown paths also get 401 here without the token, and reach the final nullopt only with it.
  if (request.header("Authorization") != "Bearer " + account_.token) {
    return error(401, "Not signed in.");
  }
  if (method == "GET" && path == "/api/v1/keys/identity") {
    json::object body;
    if (account_.key_backup) {
      body["key_backup"] = *account_.key_backup;
    }
    return reply(200, body);
  }
  if (method == "GET" && path == "/api/v1/me/servers") {
    json::object body;
    if (account_.servers) {
      body["servers"] = *account_.servers;
    }
    return reply(200, body);
  }
  if (method == "GET" && path == "/api/v1/me") {
    if (options_.me_without_user) {
      return reply(200, json::object{});
    }
    json::object user{{"id", account_.user_id}, {"email", account_.email}};
    if (account_.account) {
      user["account"] = *account_.account;
    }
    return reply(200, json::object{{"user", user}});
  }
  if (method == "POST" && path == "/api/v1/me/password") {
    // A scripted failure returns before the body is read, so the stored password stays as it was.
    if (options_.password_status != 0) {
      return error(options_.password_status, "The password could not be changed.");
    }
    const auto body = body_object(request);
    if (!body || !body->contains("current") || !body->at("current").is_string() ||
        !body->contains("new") || !body->at("new").is_string()) {
      return error(400, "The request did not make sense.");
    }
    if (body->at("current").as_string() != account_.auth) {
      return error(401, "Wrong password.");
    }
    account_.auth = std::string(body->at("new").as_string());
    const auto *backup = body->if_contains("key_backup");
    // Without a string key_backup the earlier backup stays, though the password has already
    // changed. The bearer token is untouched either way.
    if (backup != nullptr && backup->is_string()) {
      account_.key_backup = std::string(backup->as_string());
    }
    return reply(200, json::object{});
  }
  if (method == "PUT" && path == "/api/v1/me/servers") {
    if (options_.list_put_status != 0) {
      return error(options_.list_put_status, "The list could not be stored.");
    }
    const auto body = body_object(request);
    if (!body || !body->contains("servers")) {
      return error(400, "The request did not make sense.");
    }
    // Any JSON value is accepted, even null, and the GET route returns it unchanged.
    account_.servers = body->at("servers");
    return reply(200, json::object{});
  }
  return std::nullopt;
}

}  // namespace dwen::testing
