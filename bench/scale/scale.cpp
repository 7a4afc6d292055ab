// How the program's lists grow with a person's world: each list opened by a click in the desktop
// program (bench_scale_app, started afresh for every run) against the demo server seeded large
// (dwen/testing/demo_scale.hpp) and against the same list at ten items, seeded small, in one run.
//
// For each list (Threads 1,000; Activity 2,000; Saved 1,000; People 500; the channel directory
// 300; the members dialog of a channel of 500; the sidebar of 300 channels and 50 direct
// conversations, drawn by switching to its server in the rail) a run gives the time from the
// click to the first frame that draws the list (the benchmark's time), the longest UI-thread
// stall from the click until the window is quiet again (for Threads, Activity and Saved, which
// show their first rows while the others open, once every row is there), the resident memory the
// open list adds and what is left of it once the list is closed. Ratios, small / large (goal 0.5 each, for the
// time and for the stall), say how flat the curve is. The memory the large list adds per entry
// (the list's fixed cost spread over its entries, so an upper bound) is held to at most 16 kB,
// and what it leaves after closing to at most 5 MB.
//
// Two rows draw a conversation instead of a list: #random opened from the sidebar with its long
// message at 400 KB against 4 KB, and with its crowded message at 1,000 reactions against ten,
// each in the small world with that one thing grown (the time to the first frame that draws the
// long message's row, or the crowded message's first chip, the stall, and the memory left once
// another conversation is open).
//
// One live message arriving while the large Threads list is open against the same with a list
// of ten: the time from its post to the frame that shows its conversation's sidebar row unread,
// and the longest stall meanwhile (goal 0.5 each).
//
// Frames are drawn for real only on a display: scripts/bench runs this under Xvfb.
#include "ratio.hpp"

#include "dwen/core/conversation/conversation.hpp"
#include "dwen/core/keys/vault.hpp"
#include "dwen/core/session/session.hpp"
#include "dwen/testing/demo_scale.hpp"
#include "dwen/testing/demo_seed.hpp"
#include "dwen/testing/demo_server.hpp"
#include "dwen/testing/fake_dwen.hpp"
#include "dwen/testing/fake_server.hpp"
#include "dwen/testing/run.hpp"
#include "dwen/testing/test_ca.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
// A run that says nothing for this long is ended: the program froze or waits for ever.
constexpr auto silence_limit = std::chrono::seconds(300);

// One seeded world and the profiles that open it: Ada's session alone, and the same behind a
// small server of its own that the program opens first (the sidebar is drawn by switching to the
// world's server in the rail).
struct World {
  dwen::testing::Runner run;
  dwen::testing::DemoServer server{{.info = {}, .port = 0}};
  dwen::testing::ScaleOptions options;
  dwen::testing::ScaleSeed seed;
  dwen::testing::FakeServer lobby_server;
  dwen::testing::FakeDwen lobby;
  std::int64_t lobby_channel = 0;
  dwen::testing::TempDir alone;
  dwen::testing::TempDir behind_lobby;
  std::optional<dwen::testing::DemoPerson> alan;  // who posts the live messages
  std::string error;
  int live_posts = 0;

  explicit World(const dwen::testing::ScaleOptions &wanted) : options(wanted) {
    try {
      seed = dwen::testing::seed_scale(server, run, options);
      lobby.add_user("ada@example.com", dwen::testing::demo_password, "Ada Lovelace");
      lobby_channel = lobby.add_channel("lobby");
      lobby.attach(lobby_server);
      namespace vault = dwen::core::vault;
      auto sign_in = [&](const std::string &url) {
        auto signed_in = run(dwen::core::session::sign_in(url, "ada@example.com",
                                                          dwen::testing::demo_password, "bench"));
        if (!signed_in) {
          throw std::runtime_error("signing in at " + url + ": " + signed_in.error().message);
        }
        return signed_in->saved;
      };
      const vault::Saved at_world = sign_in(server.url());
      const vault::Saved at_lobby = sign_in(lobby_server.url());
      const char *home = std::getenv("XDG_CONFIG_HOME");
      const std::string before = home != nullptr ? home : "";
      auto store = [&](const dwen::testing::TempDir &profile, vault::Accounts accounts) {
        setenv("XDG_CONFIG_HOME", profile.path().c_str(), 1);
        vault::set_config_dir_for_tests(std::nullopt);
        if (!vault::save_accounts(accounts)) {
          throw std::runtime_error("the profile could not be written");
        }
      };
      vault::Accounts one;
      one.active = at_world.server;
      one.sessions = {at_world};
      store(alone, one);
      vault::Accounts two;
      two.active = at_lobby.server;
      two.sessions = {at_lobby, at_world};
      store(behind_lobby, two);
      setenv("XDG_CONFIG_HOME", before.c_str(), 1);
      alan = dwen::testing::sign_in_demo(run, server.url(), "alan@example.com");
    } catch (const std::exception &e) {
      error = e.what();
    }
  }
};

// Each world is seeded once, when a run first needs it.
World &world(const dwen::testing::ScaleOptions &options) {
  static std::vector<std::unique_ptr<World>> seeded;
  for (const auto &w : seeded) {
    if (w->options == options) {
      return *w;
    }
  }
  return *seeded.emplace_back(std::make_unique<World>(options));
}

// The small world with one long message of 400 KB in #random in place of its 4 KB one.
dwen::testing::ScaleOptions long_read() {
  auto options = dwen::testing::small_scale();
  options.long_bytes = dwen::testing::ScaleOptions{}.long_bytes;
  return options;
}

// The small world with 1,000 reactions on the crowded message of #random in place of its ten,
// and the people to give them.
dwen::testing::ScaleOptions crowded() {
  auto options = dwen::testing::small_scale();
  options.crowd_reactions = dwen::testing::ScaleOptions{}.crowd_reactions;
  options.people = 130;
  return options;
}

// One list: how to open it, what shows once it is drawn, how to leave it, and its size.
struct List {
  std::string name;   // of the benchmark: BM_Scale<name>/small|large
  std::string label;  // in the figures' lines
  std::function<std::map<std::string, std::string>(const World &)> step;
  std::function<int(const dwen::testing::ScaleOptions &)> entries;
  // The large side's world: the large one, or the small one with one thing grown.
  std::function<dwen::testing::ScaleOptions()> large = [] { return dwen::testing::ScaleOptions{}; };
  // Whether the memory it adds per entry is held to the goal (a list's; not one message's).
  bool per_entry = true;
  std::string drawn = "list";  // what the figures' lines call it
};

std::string conv(std::int64_t id) {
  return "conv-" + std::to_string(id);
}

// The step of #random opened from the sidebar and left for the first conversation, drawn once
// `entry` is.
std::map<std::string, std::string> random_channel(const World &w, const std::string &entry) {
  return {{"DWEN_SCALE_READY", conv(w.seed.announcements)},
          {"DWEN_SCALE_BUTTON", conv(w.seed.random)},
          {"DWEN_SCALE_ENTRY", entry},
          {"DWEN_SCALE_CLOSE", conv(w.seed.announcements)}};
}

// The step of a list view opened from the sidebar's row and left for the first conversation;
// with `count`, the list is measured once it holds that many rows (a card list shows its first
// rows while the others open).
std::map<std::string, std::string> list_view(const World &w, const char *button, const char *entry,
                                             int count = 0) {
  std::map<std::string, std::string> step{{"DWEN_SCALE_READY", conv(w.seed.announcements)},
                                          {"DWEN_SCALE_BUTTON", button},
                                          {"DWEN_SCALE_ENTRY", entry},
                                          {"DWEN_SCALE_CLOSE", conv(w.seed.announcements)}};
  if (count > 0) {
    step["DWEN_SCALE_COUNT"] = std::to_string(count);
  }
  return step;
}

const std::vector<List> &lists() {
  using Options = dwen::testing::ScaleOptions;
  static const std::vector<List> all = {
      {"Threads", "Threads",
       [](const World &w) { return list_view(w, "Threads", "listed-0", w.options.threads); },
       [](const Options &o) { return o.threads; }},
      {"Activity", "Activity",
       [](const World &w) {
         return list_view(w, "Activity", "listed-0", w.options.mentions + w.options.reactions);
       },
       [](const Options &o) { return o.mentions + o.reactions; }},
      {"Saved", "Saved",
       [](const World &w) { return list_view(w, "Saved", "listed-0", w.options.saved); },
       [](const Options &o) { return o.saved; }},
      {"People", "People", [](const World &w) { return list_view(w, "People", "person-*"); },
       [](const Options &o) { return o.people; }},
      {"Directory", "the channel directory",
       [](const World &w) { return list_view(w, "Channels", "channel-*"); },
       [](const Options &o) { return o.channels; }},
      {"Members", "the members dialog",
       [](const World &w) {
         return std::map<std::string, std::string>{
             {"DWEN_SCALE_READY", conv(w.seed.announcements)},
             {"DWEN_SCALE_OPEN", conv(w.seed.everyone)},
             {"DWEN_SCALE_WAIT_ID", "members-count"},
             {"DWEN_SCALE_WAIT_TEXT", std::to_string(w.options.members)},
             {"DWEN_SCALE_BUTTON", "members"},
             {"DWEN_SCALE_ENTRY", "remove-*"},
             {"DWEN_SCALE_CLOSE", "dialog-close"}};
       },
       [](const Options &o) { return o.members; }},
      {"Sidebar", "the sidebar",
       [](const World &w) {
         return std::map<std::string, std::string>{{"DWEN_SCALE_SERVERS", "2"},
                                                   {"DWEN_SCALE_READY", conv(w.lobby_channel)},
                                                   {"DWEN_SCALE_BUTTON", "server-1"},
                                                   {"DWEN_SCALE_ENTRY", conv(w.seed.announcements)},
                                                   {"DWEN_SCALE_CLOSE", "server-0"}};
       },
       [](const Options &o) { return o.channels + o.dms; }},
      {"LongMessage", "#random with its long message (kB)",
       [](const World &w) {
         return random_channel(w, "msg-" + std::to_string(w.seed.long_messages.back()));
       },
       [](const Options &o) { return o.long_bytes / 1024; }, long_read, false, "conversation"},
      {"Reactions", "#random with its crowded message (reactions)",
       [](const World &w) {
         return random_channel(w, "reaction-" + std::to_string(w.seed.crowded) + "-\U0001F44D");
       },
       [](const Options &o) { return o.crowd_reactions; }, crowded, false, "conversation"},
  };
  return all;
}

// The program of one step, its standard output read line by line.
class Child {
 public:
  Child(const dwen::testing::TempDir &profile, const std::map<std::string, std::string> &step) {
    std::vector<std::string> variables;
    for (char **at = environ; *at != nullptr; ++at) {
      const std::string_view entry(*at);
      if (!entry.starts_with("DWEN_SCALE_") && !entry.starts_with("XDG_CONFIG_HOME=") &&
          !entry.starts_with("QT_QPA_PLATFORM=")) {
        variables.emplace_back(entry);
      }
    }
    variables.push_back("XDG_CONFIG_HOME=" + profile.path().string());
    // Drawn on the display when there is one (scripts/bench gives Xvfb), else offscreen.
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    variables.push_back(std::string("QT_QPA_PLATFORM=") + (platform != nullptr ? platform
                                                           : std::getenv("DISPLAY") != nullptr
                                                               ? "xcb"
                                                               : "offscreen"));
    for (const auto &[name, value] : step) {
      variables.push_back(name + "=" + value);
    }
    std::vector<char *> envp;
    for (auto &v : variables) {
      envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The program's own diagnostics only when asked for.
    if (std::getenv("DWEN_SCALE_TRACE") == nullptr) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    char *argv[] = {const_cast<char *>(DWEN_SCALE_APP), nullptr};
    const int spawned = posix_spawn(&pid_, DWEN_SCALE_APP, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    fd_ = out[0];
  }
  ~Child() {
    if (fd_ >= 0) {
      close(fd_);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  // The next line, or none once the program ended or said nothing for too long.
  std::optional<std::string> line() {
    while (fd_ >= 0) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string out = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return out;
      }
      pollfd wanted{fd_, POLLIN, 0};
      const int ready =
          poll(&wanted, 1, static_cast<int>(silence_limit / std::chrono::milliseconds(1)));
      char chunk[512];
      const ssize_t got = ready > 0 ? read(fd_, chunk, sizeof chunk) : -1;
      if (got <= 0) {
        close(fd_);
        fd_ = -1;
        break;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

// The program's last word on a step: "result …", "live …", or why it failed.
std::optional<std::string> until(Child &child, const std::string &word, std::string &error) {
  while (auto line = child.line()) {
    if (line->starts_with(word + " ") || *line == word) {
      return line;
    }
    if (line->starts_with("error ")) {
      error = line->substr(6);
      return std::nullopt;
    }
  }
  error = "the program ended, or said nothing for too long, before \"" + word + "\"";
  return std::nullopt;
}

void run_list(benchmark::State &state, const List &list, bool large) {
  World &w = world(large ? list.large() : dwen::testing::small_scale());
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const bool two_servers = list.name == "Sidebar";
  const int entries = list.entries(w.options);
  double stall = 0, added = 0, closed = 0;
  for (auto _ : state) {
    Child child(two_servers ? w.behind_lobby : w.alone, list.step(w));
    std::string error;
    const auto line = until(child, "result", error);
    if (!line) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::istringstream in(line->substr(7));
    double drawn_ms = 0;
    in >> drawn_ms >> stall >> added >> closed;
    state.SetIterationTime(drawn_ms / 1000);
  }
  state.counters["entries"] = entries;
  state.counters["stall_ms"] = stall;
  state.counters["added_kB"] = added;
  state.counters["closed_kB"] = closed;
  if (large && list.per_entry) {
    dwen::bench::report_at_most(list.label + ": memory the large list adds per entry, kB",
                                added / entries, 16);
  }
  if (large) {
    dwen::bench::report_at_most(list.label + ": memory left after the large one is closed, MB",
                                closed / 1024, 5);
  }
}

// A message Alan posts into #backend while the Threads list is open: from the post to the frame
// whose sidebar shows #backend unread.
void run_live(benchmark::State &state, bool large) {
  World &w = world(large ? dwen::testing::ScaleOptions{} : dwen::testing::small_scale());
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  double stall = 0;
  for (auto _ : state) {
    auto step = list_view(w, "Threads", "listed-0", w.options.threads);
    step["DWEN_SCALE_LIVE"] = conv(w.seed.backend) + "-title";
    Child child(w.alone, step);
    std::string error;
    if (!until(child, "ready", error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    const auto posted_at = Clock::now();
    const auto posted = w.run(dwen::core::conversation::send_message(
        w.alan->ctx, w.alan->keys, w.seed.backend, std::nullopt, false,
        "Live message " + std::to_string(++w.live_posts), {}, {}));
    if (!posted) {
      state.SkipWithError(("posting: " + posted.error().message).c_str());
      return;
    }
    const auto line = until(child, "live", error);
    // Read again before the next run, which starts with #backend read.
    w.server.conversations().set_read_mark(w.seed.ada, w.seed.backend, posted->id);
    if (!line) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::istringstream in(line->substr(5));
    long long swapped_ns = 0;
    in >> swapped_ns >> stall;
    const auto swapped = Clock::time_point(std::chrono::nanoseconds(swapped_ns));
    state.SetIterationTime(std::chrono::duration<double>(swapped - posted_at).count());
  }
  state.counters["stall_ms"] = stall;
}

std::string name_of(const std::string &list, bool large) {
  return "BM_Scale" + list + (large ? "/large" : "/small") + "/iterations:1/manual_time";
}

[[maybe_unused]] const bool registered = [] {
  for (const auto &list : lists()) {
    for (const bool large : {false, true}) {
      benchmark::RegisterBenchmark(
          ("BM_Scale" + list.name + (large ? "/large" : "/small")).c_str(),
          [&list, large](benchmark::State &state) { run_list(state, list, large); })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    const int big = list.entries(list.large());
    const int small = list.entries(dwen::testing::small_scale());
    const std::string sizes = std::to_string(small) + " vs " + std::to_string(big);
    static std::vector<std::unique_ptr<dwen::bench::RatioRegistrar>> ratios;
    ratios.push_back(std::make_unique<dwen::bench::RatioRegistrar>(
        list.label + ": time to the drawn " + list.drawn + ", " + sizes, name_of(list.name, true),
        name_of(list.name, false), 0.5));
    ratios.push_back(std::make_unique<dwen::bench::RatioRegistrar>(
        list.label + ": longest stall, " + sizes, name_of(list.name, true),
        name_of(list.name, false), 0.5, "stall_ms"));
  }
  for (const bool large : {false, true}) {
    benchmark::RegisterBenchmark(
        (std::string("BM_ScaleLive") + (large ? "/large" : "/small")).c_str(),
        [large](benchmark::State &state) { run_live(state, large); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

DWEN_RATIO("a live message with Threads open: time to its drawn row, 10 vs 1,000 threads",
           "BM_ScaleLive/large/iterations:1/manual_time",
           "BM_ScaleLive/small/iterations:1/manual_time", 0.5);
DWEN_COUNTER_RATIO("a live message with Threads open: longest stall, 10 vs 1,000 threads",
                   "stall_ms", "BM_ScaleLive/large/iterations:1/manual_time",
                   "BM_ScaleLive/small/iterations:1/manual_time", 0.5);

}  // namespace
