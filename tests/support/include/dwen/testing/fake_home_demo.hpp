// The demo's home mode: a fake home for accounts and a second fake server that takes the home's
// passports, each on its own loopback port. Every account seeded at the home has the second
// server on its home list, so signing in at the home joins it. The second server answers the API
// for passport sessions as for its own accounts: the first request of a passport session makes a
// local account for it there.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_home.hpp"
#include "dwen/testing/fake_server.hpp"

namespace dwen::testing {

class DemoHome {
 public:
  struct Options {
    FakeServer::Options home_server;  // the home's port
    std::string home_name = "Dwen Demo";
    std::string domain = "example.com";  // the home's domain, as in the handles "@ada@example.com"
    std::string second_name = "Dwen Demo Two";
  };

  explicit DemoHome(Options options);

  FakeDwen &home() { return home_.dwen(); }
  FakeDwen &second() { return second_.dwen(); }
  std::string home_url() const { return home_server_.url(); }
  std::string second_url() const { return second_server_.url(); }

  // Seeds an account at the home whose list names the second server (sealed under the list key
  // the password yields, as the client derives it).
  std::int64_t add_user(const std::string &email, const std::string &password,
                        const std::string &name, bool admin = false);

 private:
  std::optional<Scripted> second_route(const LoggedRequest &request);

  Options options_;
  FakeHome home_;
  FakeHome second_;
  std::mutex mutex_;
  std::map<std::string, std::string> local_tokens_;  // passport token to the local account's token
  int locals_ = 0;
  // Servers last: they stop serving before the state they serve goes.
  FakeServer home_server_;
  FakeServer second_server_;
};

}  // namespace dwen::testing
