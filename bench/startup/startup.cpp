// Time from process start to the first frame, and resident memory then, of the desktop client
// and of a bare Qt Quick window, each started afresh for every iteration. Both run on the path a
// person gets: the xcb platform on an X display (scripts/bench runs this under xvfb-run), on the
// scene graph the program chooses there (the bare window chooses the same way: the raster one
// where the GL would be a software rasteriser, as under Xvfb); QT_QPA_PLATFORM, when set, names
// another platform, and without a display it is the offscreen one. The time to the first page is
// also taken on the offscreen platform, as an extra row.
//
// The client starts once with no stored servers and once with three: two fake servers that
// answer and one that takes the connection and never answers, so a first frame that waited for
// the network would never come. The resident memory after the first loads is measured on the
// three-server profile once the two answering servers are open.
//
// Time to a usable workspace: the program starts on a profile whose one stored session is at the
// seeded demo server on loopback (and on one with that server and two more), and is timed until
// the first frame drawn after the active server's workspace applied its first conversation's
// first page. Its floor is the bare window's first frame plus the two requests that page needs at
// least, the bootstrap and the page, made with bare libcurl against the same server.
#include "ratio.hpp"
#include "shell/scene_graph.hpp"

#include "dwen/core/session/session.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"
#include "dwen/testing/test_ca.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

extern char **environ;

namespace {

// Starts the program, waits for its line that begins with `word` ("frame", "loaded", "page"), and
// reaps it. Answers the kB of that line, or -1; `seconds`, when given, gets the time from the
// start to that line (the program's exit after it not included), and `rest` what follows the kB.
long run_to(const char *program, const std::string &word, double *seconds = nullptr,
            std::string *rest = nullptr) {
  const auto started = std::chrono::steady_clock::now();
  int out[2];
  if (pipe(out) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The program's own diagnostics only when asked for (DWEN_STARTUP_TRACE, the program's steps).
  if (std::getenv("DWEN_STARTUP_TRACE") == nullptr) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
  }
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
  if (seconds != nullptr) {
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!line.starts_with(word + " ")) {
    return -1;
  }
  char *end = nullptr;
  const long kb = std::strtol(line.c_str() + word.size() + 1, &end, 10);
  if (rest != nullptr) {
    *rest = end;
  }
  return kb;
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

// The seeded demo server and two profiles on it: Ada's one stored session, and the same first
// with two more servers behind it (fake ones that answer), all made once for the whole run.
struct DemoProfiles {
  dwen::testing::Runner run;
  dwen::testing::DemoServer demo{{.info = {}, .port = 0}};
  dwen::testing::FakeServer second;
  dwen::testing::FakeServer third;
  dwen::testing::FakeDwen second_dwen;
  dwen::testing::FakeDwen third_dwen;
  dwen::testing::TempDir one;
  dwen::testing::TempDir three;
  std::string token;      // Ada's session at the demo server
  std::string page_path;  // the first page of the conversation her workspace opens first
  bool ready = false;

  DemoProfiles() {
    const dwen::testing::DemoSeed seed = dwen::testing::seed_demo(demo, run);
    page_path = "/api/v1/conversations/" + std::to_string(seed.general) + "/messages?limit=50";
    for (auto *dwen : {&second_dwen, &third_dwen}) {
      dwen->add_user("ada@example.com", "dwen-demo", "Ada Lovelace");
      dwen->add_channel("general");
    }
    second_dwen.attach(second);
    third_dwen.attach(third);
    const char *home = std::getenv("XDG_CONFIG_HOME");
    const std::string before = home != nullptr ? home : "";
    dwen::core::vault::Accounts accounts;
    for (const std::string &url : {demo.url(), second.url(), third.url()}) {
      auto signed_in = run(dwen::core::session::sign_in(url, "ada@example.com",
                                                        dwen::testing::demo_password, "bench"));
      if (!signed_in) {
        return;
      }
      accounts.sessions.push_back(signed_in->saved);
    }
    token = accounts.sessions.front().token;
    accounts.active = accounts.sessions.front().server;
    dwen::core::vault::Accounts alone;
    alone.sessions = {accounts.sessions.front()};
    alone.active = accounts.active;
    ready = true;
    for (const auto &[profile, stored] : {std::pair{&one, &alone}, std::pair{&three, &accounts}}) {
      setenv("XDG_CONFIG_HOME", profile->path().c_str(), 1);
      dwen::core::vault::set_config_dir_for_tests(std::nullopt);
      ready = ready && dwen::core::vault::save_accounts(*stored).has_value();
    }
    setenv("XDG_CONFIG_HOME", before.c_str(), 1);
  }
};

DemoProfiles &demo_profiles() {
  static DemoProfiles profiles;
  return profiles;
}

// The platform a person's start is timed on: the one QT_QPA_PLATFORM named when this run began,
// else xcb on an X display, else offscreen. Read before any benchmark sets the variable.
const std::string person_platform = [] {
  if (const char *named = std::getenv("QT_QPA_PLATFORM"); named != nullptr && *named != '\0') {
    return std::string(named);
  }
  const char *display = std::getenv("DISPLAY");
  return std::string(display != nullptr && *display != '\0' ? "xcb" : "offscreen");
}();

// Says once what the figures are taken on.
[[maybe_unused]] const bool told = [] {
  const bool software =
      dwen::scene_graph::choose_for_process() == dwen::scene_graph::Backend::Software;
  std::printf("startup: timed on the %s platform, on the %s scene graph (the program's choice "
              "there); the offscreen rows are an extra\n",
              person_platform.c_str(), software ? "raster (software)" : "OpenGL");
  std::fflush(stdout);
  return true;
}();

// A person's platform, or the offscreen one.
void use_platform(bool offscreen = false) {
  setenv("QT_QPA_PLATFORM", offscreen ? "offscreen" : person_platform.c_str(), 1);
}

// The demo profiles on a person's platform (or the offscreen one), or null (the benchmark
// skipped) if they could not be made.
DemoProfiles *ready_profiles(benchmark::State &state, bool offscreen = false) {
  use_platform(offscreen);
  auto &profiles = demo_profiles();
  if (!profiles.ready) {
    state.SkipWithError("the demo profiles could not be made");
    return nullptr;
  }
  return &profiles;
}

// Runs `program` from a profile without servers (none) or the three-server one, and reads the
// line of `word`, timed from the start to that line: the program's exit after it is not the
// start-up's (it waits for whatever the program still loads meanwhile).
void measure(benchmark::State &state, const char *program, bool with_servers,
             const std::string &word = "frame") {
  use_platform();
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
    double seconds = 0;
    kb = run_to(program, word, &seconds);
    if (kb < 0) {
      state.SkipWithError("the program did not get there");
      return;
    }
    state.SetIterationTime(seconds);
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

// The program from its start to the first frame that shows the active server's first page, on
// the demo profile with one stored server (1) or three (3).
void to_page(benchmark::State &state, int servers, bool offscreen) {
  auto *ready = ready_profiles(state, offscreen);
  if (ready == nullptr) {
    return;
  }
  auto &profiles = *ready;
  const auto &profile = servers == 1 ? profiles.one : profiles.three;
  setenv("XDG_CONFIG_HOME", profile.path().c_str(), 1);
  unsetenv("DWEN_STARTUP_OPEN");
  setenv("DWEN_STARTUP_PAGE", "1", 1);
  long kb = 0;
  long items = 0, shown = 0;
  for (auto _ : state) {
    double seconds = 0;
    std::string rest;
    kb = run_to(DWEN_STARTUP_APP, "page", &seconds, &rest);
    if (kb < 0) {
      state.SkipWithError("the program did not draw the first page");
      break;
    }
    std::sscanf(rest.c_str(), "%ld %ld", &items, &shown);
    state.SetIterationTime(seconds);
  }
  unsetenv("DWEN_STARTUP_PAGE");
  state.counters["rss_kB"] = double(kb);
  // The window's Qt Quick items at that frame, and those of them shown.
  state.counters["items"] = double(items);
  state.counters["items_shown"] = double(shown);
}

void BM_StartupToPage(benchmark::State &state) {
  to_page(state, static_cast<int>(state.range(0)), false);
}
void BM_StartupToPageOffscreen(benchmark::State &state) {
  to_page(state, 1, true);
}

std::size_t collect(char *data, std::size_t size, std::size_t count, void *out) {
  static_cast<std::string *>(out)->append(data, size * count);
  return size * count;
}

// One GET with a fresh body; false unless it answered 200.
bool curl_get(CURL *easy, const std::string &url) {
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  long status = 0;
  return curl_easy_perform(easy) == CURLE_OK &&
         curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
         !body.empty();
}

// The floor: the bare window's first frame, then the bootstrap and the first page fetched with
// bare libcurl on one new handle (one connection) against the demo server.
void to_page_floor(benchmark::State &state, bool offscreen) {
  auto *ready = ready_profiles(state, offscreen);
  if (ready == nullptr) {
    return;
  }
  auto &profiles = *ready;
  static dwen::testing::TempDir empty;
  setenv("XDG_CONFIG_HOME", empty.path().c_str(), 1);
  unsetenv("DWEN_STARTUP_OPEN");
  unsetenv("DWEN_STARTUP_PAGE");
  const std::string authorization = "Authorization: Bearer " + profiles.token;
  const std::string base = profiles.demo.url();
  for (auto _ : state) {
    double frame = 0;
    if (run_to(DWEN_STARTUP_BARE, "frame", &frame) < 0) {
      state.SkipWithError("the bare window did not draw");
      break;
    }
    const auto started = std::chrono::steady_clock::now();
    CURL *easy = curl_easy_init();
    curl_slist *headers = curl_slist_append(nullptr, "Accept: application/json");
    headers = curl_slist_append(headers, authorization.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    const bool ok =
        curl_get(easy, base + "/api/v1/bootstrap") && curl_get(easy, base + profiles.page_path);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    if (!ok) {
      state.SkipWithError("a request failed");
      break;
    }
    state.SetIterationTime(
        frame + std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
}

void BM_StartupToPageFloor(benchmark::State &state) {
  to_page_floor(state, false);
}
void BM_StartupToPageFloorOffscreen(benchmark::State &state) {
  to_page_floor(state, true);
}

// The window left alone after its first page with the composer focused, for DWEN_IDLE_SECONDS
// (60 unless set): the share of one core the program used meanwhile ("cpu_percent"), on the scene
// graph the program picks (0) and on OpenGL (1, DWEN_SCENE_GRAPH=gl; on a machine without a GPU
// that is a software rasteriser). Goal: at most 0.5 % on either.
void BM_IdleWithTheComposerFocused(benchmark::State &state) {
  auto *ready = ready_profiles(state);
  if (ready == nullptr) {
    return;
  }
  setenv("XDG_CONFIG_HOME", ready->one.path().c_str(), 1);
  unsetenv("DWEN_STARTUP_OPEN");
  unsetenv("DWEN_STARTUP_PAGE");
  const char *seconds = std::getenv("DWEN_IDLE_SECONDS");
  setenv("DWEN_STARTUP_IDLE", seconds != nullptr ? seconds : "60", 1);
  if (state.range(0) == 1) {
    setenv("DWEN_SCENE_GRAPH", "gl", 1);
  }
  long thousandths = -1;
  for (auto _ : state) {
    double elapsed = 0;
    thousandths = run_to(DWEN_STARTUP_APP, "idle", &elapsed);
    if (thousandths < 0) {
      state.SkipWithError("the program did not idle with its composer focused");
      break;
    }
    state.SetIterationTime(elapsed);
  }
  unsetenv("DWEN_STARTUP_IDLE");
  unsetenv("DWEN_SCENE_GRAPH");
  if (thousandths < 0) {
    return;
  }
  const double percent = double(thousandths) / 1000.0;
  state.counters["cpu_percent"] = percent;
  dwen::bench::report_at_most(state.range(0) == 1
                                  ? "idle with the composer focused on OpenGL, % of a core"
                                  : "idle with the composer focused on the scene graph it picks, "
                                    "% of a core",
                              percent, 0.5);
}

BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_StartupThreeServers)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_StartupThreeServersLoaded)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_StartupFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

BENCHMARK(BM_StartupToPage)
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_StartupToPageFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_StartupToPageOffscreen)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_StartupToPageFloorOffscreen)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_IdleWithTheComposerFocused)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

// Goal: within 1.3 times the bare window's time, with and without stored servers.
DWEN_RATIO("startup vs bare Qt Quick window", "BM_Startup/iterations:20/manual_time",
           "BM_StartupFloor/iterations:20/manual_time", 1.0 / 1.3);
DWEN_RATIO("startup with three servers vs bare Qt Quick window",
           "BM_StartupThreeServers/iterations:20/manual_time",
           "BM_StartupFloor/iterations:20/manual_time", 1.0 / 1.3);

// Goal: the first page drawn within 1/0.6 times the floor, with one stored server and three.
DWEN_RATIO("startup to the first page vs bare window and two libcurl requests",
           "BM_StartupToPage/1/iterations:10/manual_time",
           "BM_StartupToPageFloor/iterations:10/manual_time", 0.6);
DWEN_RATIO("startup to the first page with three servers vs bare window and two libcurl requests",
           "BM_StartupToPage/3/iterations:10/manual_time",
           "BM_StartupToPageFloor/iterations:10/manual_time", 0.6);
// The same on the offscreen platform, where Qt Quick draws with the raster scene graph and shows
// nothing: the path the figures were once taken on, kept beside them.
DWEN_RATIO("startup to the first page on the offscreen platform vs the same floor there",
           "BM_StartupToPageOffscreen/iterations:10/manual_time",
           "BM_StartupToPageFloorOffscreen/iterations:10/manual_time", 0.6);

}  // namespace
