// The fake Dwen server with a few people and channels, for trying the desktop client locally.
//
//   dwen-testserver [port [name]]
//
// Port 0 (the default) takes a free one; the name is the server's (default "Dwen Demo").
// Prints "dwen-testserver listening on http://127.0.0.1:{port}" and serves until interrupted.
// Every seeded person signs in with the password "dwen-demo".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_server.hpp"

int main(int argc, char **argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Block before the server thread starts, so that only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  dwen::testing::FakeServer::Options options;
  if (argc > 1) {
    char *end = nullptr;
    const unsigned long port = std::strtoul(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || port > 65535) {
      std::fprintf(stderr, "dwen-testserver: %s is not a port number\n", argv[1]);
      return 2;
    }
    options.port = static_cast<std::uint16_t>(port);
  }

  dwen::testing::FakeDwen::Info info;
  info.name = argc > 2 ? argv[2] : "Dwen Demo";
  info.id = "srv-demo";
  dwen::testing::FakeDwen dwen(info);
  const auto ada = dwen.add_user("ada@example.com", "dwen-demo", "Ada Lovelace", true);
  const auto alan = dwen.add_user("alan@example.com", "dwen-demo", "Alan Turing");
  dwen.add_user("grace@example.com", "dwen-demo", "Grace Hopper");
  dwen.add_user("edsger@example.com", "dwen-demo", "Edsger Dijkstra");
  dwen.add_channel("general", "Everything and anything");
  dwen.add_channel("random", "Off topic");
  dwen.add_channel("engineering", "Builds, reviews and releases");
  dwen.set_online(ada, true);
  dwen.set_online(alan, true);

  dwen::testing::FakeServer server(options);
  dwen.attach(server);
  std::printf("dwen-testserver listening on %s\n", server.url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
