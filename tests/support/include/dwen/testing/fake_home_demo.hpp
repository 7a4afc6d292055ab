// The demo's home mode: two demo servers, each on its own loopback port. The first is the home of
// its accounts; the second takes the home's passports. Every account seeded at the home has the
// second server on its home list, so signing in at the home joins it. Both serve everything the
// plain demo serves (DemoServer): conversations, messages, the live stream, search and files; the
// first join of a home account makes it a local account at the second server, a member of its
// default channels.
#pragma once

#include <cstdint>
#include <string>

#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_server.hpp"

namespace dwen::testing {

class DemoHome {
 public:
  struct Options {
    FakeServer::Options home_server;  // the home's port
    std::string home_name = "Dwen Demo";
    std::string domain = "example.com";  // the home's domain, as in the handles "@ada@example.com"
    std::string second_name = "Dwen Demo Two";
    std::uint16_t second_port = 0;                   // the second server's; 0 takes a free one
    std::chrono::milliseconds ping_interval{30000};  // of both live streams
  };

  explicit DemoHome(Options options);

  FakeDwen &home() { return home_.dwen(); }
  FakeDwen &second() { return second_.dwen(); }
  DemoServer &home_server() { return home_; }
  DemoServer &second_server() { return second_; }
  std::string home_url() const { return home_.url(); }
  std::string second_url() const { return second_.url(); }
  const std::string &domain() const { return options_.domain; }

  // Seeds an account at the home whose list names the second server (sealed under the list key
  // the password yields, as the client derives it).
  std::int64_t add_user(const std::string &email, const std::string &password,
                        const std::string &name, bool admin = false);
  // Stores, for an account already at the home, a list that names the second server.
  void list_second(const std::string &email, const std::string &password);

 private:
  Options options_;
  DemoServer home_;
  DemoServer second_;
};

}  // namespace dwen::testing
