// Time from process start to the first frame, and resident memory then, of the desktop client
// and of a bare Qt Quick window, each started afresh for every iteration. Both run on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "ratio.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char **environ;

namespace {

// Starts the program, waits for its "frame <kB>" line, and reaps it. Answers the kB, or -1.
long run_to_first_frame(const char *program) {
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
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') {
    line += c;
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!line.starts_with("frame ")) {
    return -1;
  }
  return std::strtol(line.c_str() + 6, nullptr, 10);
}

void measure(benchmark::State &state, const char *program) {
  setenv("QT_QPA_PLATFORM",
         std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "offscreen", 1);
  long kb = 0;
  for (auto _ : state) {
    kb = run_to_first_frame(program);
    if (kb < 0) {
      state.SkipWithError("the program did not reach its first frame");
      return;
    }
  }
  state.counters["rss_kB"] = double(kb);
}

void BM_Startup(benchmark::State &state) {
  measure(state, DWEN_STARTUP_APP);
}
void BM_StartupFloor(benchmark::State &state) {
  measure(state, DWEN_STARTUP_BARE);
}

BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_StartupFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Goal: within 1.3 times the bare window's time.
DWEN_RATIO("startup vs bare Qt Quick window", "BM_Startup/iterations:20/real_time",
           "BM_StartupFloor/iterations:20/real_time", 1.0 / 1.3);

}  // namespace
