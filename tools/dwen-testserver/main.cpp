// The demo Dwen server with a few people, channels and messages, for trying the desktop client
// locally: sign-in, bootstrap, the person's own record (profile, status, away, do-not-disturb,
// password, devices), conversations with their messages, threads, reactions, keys and envelopes,
// the live stream, search, saved messages, uploads and the channel directory.
//
//   dwen-testserver [--home | --connect [--roots file] | --scale[=figures]] [port [name]]
//   dwen-testserver --list-connect host
//
// Port 0 (the default) takes a free one; the name is the server's (default "Dwen Demo").
// Prints "dwen-testserver listening on http://127.0.0.1:{port}" and serves until interrupted,
// with a line each time a live connection is opened or closed and how many are open.
// Every seeded person signs in with the password "dwen-demo". The seeded messages are sealed by
// the seeded people's own identities (see dwen/testing/demo_seed.hpp).
//
// With --scale the server holds a large world in place of the small demo (see
// dwen/testing/demo_scale.hpp): by default 500 people, 300 channels, 50 direct conversations,
// 10,000 messages, 1,000 threads, 2,000 activity items, 1,000 saved messages, long messages and a
// message with 1,000 reactions, all of them Ada's to see. "--scale=small" seeds ten of each, and
// name=number pairs change single figures ("--scale=threads=2000,people=50"). Prints
// "dwen-testserver seeded {n} messages in {seconds} s" before it listens.
//
// With --home the server is also the home of the seeded accounts ("@ada@example.com"), and a
// second server ("Dwen Demo Two", on the port after the home's when a port is given, else on a
// free one, printed as "dwen-testserver second server on {url}") takes their passports; every seeded account's home list names it, so signing in at the
// home joins it too. Both serve everything the plain demo serves.
//
// With --connect the demo server has no address anyone is given: a local Connect over HTTPS on
// 127.0.0.1 lists it by the name "demo" with its signed server record, and it is reached over
// QUIC on 127.0.0.1 only (dwen/testing/demo_connect.hpp). The Connect's certificates come from an
// authority made at start, whose PEM is written to the --roots file (default
// "dwen-connect-roots.pem" in the current folder) for the client's DWEN_CONNECT_ROOTS. The port
// is the Connect's. Prints "dwen-testserver connect on {host}", "dwen-testserver connect roots
// {file}", "dwen-testserver lists demo" and then, as the other modes do, "dwen-testserver
// listening on https://{host}".
//
// --list-connect adds the host to the Connects of the accounts file in $XDG_CONFIG_HOME/dwen
// (unless it is listed already) and ends, so that a demo profile knows the Connect before its
// first server: the app settings, where a person adds one, are reached from the rail, which
// shows once there is a server.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "dwen/core/keys/vault.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/testing/demo_connect.hpp"
#include "dwen/testing/demo_scale.hpp"
#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/fake_home_demo.hpp"
#include "dwen/testing/fake_live.hpp"
#include "dwen/testing/fake_server.hpp"

namespace {

// One line per live connection made or ended, so that whoever runs the demo sees how many
// windows are connected and when a connection is remade.
void log_connections(dwen::testing::FakeLive &live, std::string server) {
  live.on_connection([server = std::move(server)](bool opened, std::size_t open) {
    std::printf("dwen-testserver: %s: live connection %s, %zu open\n", server.c_str(),
                opened ? "opened" : "closed", open);
    std::fflush(stdout);
  });
}

}  // namespace

int main(int argc, char **argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Block before the server thread starts, so that only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // The fake server lowers the stretching floor for the test suite's sake; the demo stretches
  // passwords at the program's own floor, as a real server has to for the program to sign in.
  dwen::core::session::set_settings({});

  if (argc == 3 && std::string(argv[1]) == "--list-connect") {
    namespace vault = dwen::core::vault;
    vault::Loaded loaded = vault::load_accounts_checked();
    if (loaded.keep_file) {
      std::fprintf(stderr, "dwen-testserver: %s\n", loaded.notice.value_or("").c_str());
      return 1;
    }
    auto &connects = loaded.accounts.connects;
    if (std::find(connects.begin(), connects.end(), argv[2]) == connects.end()) {
      connects.emplace_back(argv[2]);
      if (auto saved = vault::save_accounts(loaded.accounts); !saved) {
        std::fprintf(stderr, "dwen-testserver: %s\n", saved.error().c_str());
        return 1;
      }
    }
    return 0;
  }
  const bool home_mode = argc > 1 && std::string(argv[1]) == "--home";
  const bool connect_mode = argc > 1 && std::string(argv[1]) == "--connect";
  std::optional<dwen::testing::ScaleOptions> scale;
  if (argc > 1 &&
      (std::string(argv[1]) == "--scale" || std::string(argv[1]).starts_with("--scale="))) {
    const std::string arg = argv[1];
    auto parsed = dwen::testing::parse_scale(arg.size() > 8 ? arg.substr(8) : "");
    if (!parsed) {
      std::fprintf(stderr, "dwen-testserver: --scale: %s\n", parsed.error().c_str());
      return 2;
    }
    scale = *parsed;
  }
  if (home_mode || connect_mode || scale) {
    --argc;
    ++argv;
  }
  std::string roots_file = "dwen-connect-roots.pem";
  if (connect_mode && argc > 1 && std::string(argv[1]) == "--roots") {
    if (argc < 3) {
      std::fprintf(stderr, "dwen-testserver: --roots needs a file\n");
      return 2;
    }
    roots_file = argv[2];
    argc -= 2;
    argv += 2;
  }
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

  const std::string name = argc > 2 ? argv[2] : "Dwen Demo";
  std::optional<dwen::testing::DemoHome> home;
  std::optional<dwen::testing::DemoServer> demo_server;
  std::optional<dwen::testing::DemoConnect> demo_connect;
  try {
    dwen::testing::Runner run;
    if (connect_mode) {
      dwen::testing::DemoConnect::Options demo;
      demo.server.info.name = name;
      demo.connect_port = options.port;
      demo_connect.emplace(demo);
      // Written whole before it is named: the client reads it at its first request.
      const std::string temporary = roots_file + ".tmp";
      {
        std::ofstream out(temporary, std::ios::trunc);
        out << demo_connect->roots_pem();
        if (!out.flush()) {
          throw std::runtime_error("cannot write " + temporary);
        }
      }
      std::filesystem::rename(temporary, roots_file);
      // The seeded people sign in and post through the demo server's own loopback port.
      dwen::testing::seed_demo(demo_connect->server(), run);
      log_connections(demo_connect->server().live(), name);
      std::printf("dwen-testserver connect on %s\n", demo_connect->host().c_str());
      std::printf("dwen-testserver connect roots %s\n",
                  std::filesystem::absolute(roots_file).c_str());
      std::printf("dwen-testserver lists %s\n", demo_connect->name().c_str());
      std::printf("dwen-testserver listening on https://%s\n", demo_connect->host().c_str());
    } else if (home_mode) {
      dwen::testing::DemoHome::Options demo;
      demo.home_server = options;
      // A given port names both servers, so that a profile finds them again on the next run.
      if (options.port != 0 && options.port < 65535) {
        demo.second_port = static_cast<std::uint16_t>(options.port + 1);
      }
      demo.home_name = name;
      home.emplace(demo);
      dwen::testing::seed_home_demo(*home, run);
      log_connections(home->home_server().live(), name);
      log_connections(home->second_server().live(), "Dwen Demo Two");
      std::printf("dwen-testserver listening on %s\n", home->home_url().c_str());
      std::printf("dwen-testserver second server on %s\n", home->second_url().c_str());
    } else {
      dwen::testing::DemoServer::Options demo;
      demo.info.name = name;
      // Each server its own id (the program refuses a second server that claims one it already
      // uses elsewhere): the plain demo keeps "srv-demo", another name gets one made from it.
      demo.info.id = "srv-demo";
      if (name != "Dwen Demo") {
        demo.info.id += '-';
        for (const char c : name) {
          const auto u = static_cast<unsigned char>(c);
          demo.info.id += std::isalnum(u) != 0 ? static_cast<char>(std::tolower(u)) : '-';
        }
      }
      demo.port = options.port;
      demo_server.emplace(demo);
      if (scale) {
        const auto started = std::chrono::steady_clock::now();
        const auto seeded = dwen::testing::seed_scale(*demo_server, run, *scale);
        std::printf(
            "dwen-testserver seeded %zu messages in %.1f s\n", seeded.messages,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      } else {
        dwen::testing::seed_demo(*demo_server, run);
      }
      log_connections(demo_server->live(), name);
      std::printf("dwen-testserver listening on %s\n", demo_server->url().c_str());
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "dwen-testserver: %s\n", e.what());
    return 1;
  }
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
