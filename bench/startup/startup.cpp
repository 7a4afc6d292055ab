// Time from process start to the first frame, and resident memory then, of the desktop client
// and of a bare Qt Quick window, each started afresh for every iteration. Both run on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
// The client starts once with no stored servers and once with three: two fake servers that
// answer and one that takes the connection and never answers, so a first frame that waited for
// the network would never come. The resident memory after the first loads is measured on the
// three-server profile once the two answering servers are open.
#include "ratio.hpp"

#include "dwen/core/session/session.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"
#include "dwen/testing/test_ca.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

extern char **environ;

namespace {

// Starts the program, waits for its line that begins with `word` ("frame", "loaded"), and reaps
// it. Answers the kB of that line, or -1.
long run_to(const char *program, const std::string &word) {
  int out[2];
  if (pipe(out) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
  char *argv[] = {const_cast<char *>(program), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  // Lines until the one of `word`, or the end of the output.
  std::string line;
  std::string current;
  char c = 0;
  while (read(out[0], &c, 1) == 1) {
    if (c != '\n') {
      current += c;
      continue;
    }
    if (current.starts_with(word + " ")) {
      line = current;
      break;
    }
    current.clear();
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!line.starts_with(word + " ")) {
    return -1;
  }
  return std::strtol(line.c_str() + word.size() + 1, nullptr, 10);
}

// The profile with three stored servers, made once for the whole run.
struct ThreeServers {
  dwen::testing::Runner run;
  dwen::testing::TempDir profile;
  dwen::testing::FakeServer first;
  dwen::testing::FakeServer second;
  dwen::testing::FakeDwen first_dwen;
  dwen::testing::FakeDwen second_dwen;
  int silent = -1;  // a listening socket that never accepts: connections wait for ever
  bool ready = false;

  ThreeServers() {
    for (auto *dwen : {&first_dwen, &second_dwen}) {
      dwen->add_user("ada@example.com", "dwen-demo", "Ada Lovelace");
      dwen->add_channel("general");
    }
    first_dwen.attach(first);
    second_dwen.attach(second);
    silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (bind(silent, reinterpret_cast<sockaddr *>(&at), size) != 0 || listen(silent, 16) != 0 ||
        getsockname(silent, reinterpret_cast<sockaddr *>(&at), &size) != 0) {
      return;
    }
    setenv("XDG_CONFIG_HOME", profile.path().c_str(), 1);
    dwen::core::vault::set_config_dir_for_tests(std::nullopt);
    dwen::core::vault::Accounts accounts;
    for (auto *server : {&first, &second}) {
      auto signed_in =
          run(dwen::core::session::sign_in(server->url(), "ada@example.com", "dwen-demo", "bench"));
      if (!signed_in) {
        return;
      }
      accounts.sessions.push_back(signed_in->saved);
    }
    // The silent server's session is a copy of the first one under its own address.
    dwen::core::vault::Saved copy = accounts.sessions.front();
    copy.server = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    copy.server_id.reset();
    accounts.sessions.push_back(copy);
    accounts.active = accounts.sessions.front().server;
    ready = dwen::core::vault::save_accounts(accounts).has_value();
  }
  ~ThreeServers() {
    if (silent >= 0) {
      close(silent);
    }
  }
};

ThreeServers &three_servers() {
  static ThreeServers servers;
  return servers;
}

// Runs `program` from a profile without servers (none) or the three-server one, and reads the
// line of `word`.
void measure(benchmark::State &state, const char *program, bool with_servers,
             const std::string &word = "frame") {
  setenv("QT_QPA_PLATFORM",
         std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen", 1);
  static dwen::testing::TempDir empty;
  if (with_servers) {
    if (!three_servers().ready) {
      state.SkipWithError("the three stored servers could not be made");
      return;
    }
    setenv("XDG_CONFIG_HOME", three_servers().profile.path().c_str(), 1);
  } else {
    setenv("XDG_CONFIG_HOME", empty.path().c_str(), 1);
  }
  if (word == "loaded") {
    setenv("DWEN_STARTUP_OPEN", "2", 1);
  } else {
    unsetenv("DWEN_STARTUP_OPEN");
  }
  long kb = 0;
  for (auto _ : state) {
    kb = run_to(program, word);
    if (kb < 0) {
      state.SkipWithError("the program did not get there");
      return;
    }
  }
  state.counters["rss_kB"] = double(kb);
}

void BM_Startup(benchmark::State &state) {
  measure(state, DWEN_STARTUP_APP, false);
}
void BM_StartupThreeServers(benchmark::State &state) {
  measure(state, DWEN_STARTUP_APP, true);
}
void BM_StartupThreeServersLoaded(benchmark::State &state) {
  measure(state, DWEN_STARTUP_APP, true, "loaded");
}
void BM_StartupFloor(benchmark::State &state) {
  measure(state, DWEN_STARTUP_BARE, false);
}

BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_StartupThreeServers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_StartupThreeServersLoaded)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_StartupFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Goal: within 1.3 times the bare window's time, with and without stored servers.
DWEN_RATIO("startup vs bare Qt Quick window", "BM_Startup/iterations:20/real_time",
           "BM_StartupFloor/iterations:20/real_time", 1.0 / 1.3);
DWEN_RATIO("startup with three servers vs bare Qt Quick window",
           "BM_StartupThreeServers/iterations:20/real_time",
           "BM_StartupFloor/iterations:20/real_time", 1.0 / 1.3);

}  // namespace
