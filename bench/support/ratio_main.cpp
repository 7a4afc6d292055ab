#include "ratio.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace dwen::bench {
namespace {

struct Pair {
  std::string name, measured, floor;
  double goal;
};

std::vector<Pair> &pairs() {
  static std::vector<Pair> all;
  return all;
}

// Keeps the real time per iteration of every run while printing the usual table.
class Collecting : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const auto &run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

RatioRegistrar::RatioRegistrar(std::string name, std::string measured, std::string floor,
                               double goal) {
  pairs().push_back({std::move(name), std::move(measured), std::move(floor), goal});
}

}  // namespace dwen::bench

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  dwen::bench::Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // scripts/bench names a file here to collect every ratio without reading the table: one line
  // per ratio, "<name>\t<ratio or nan>\t<goal>".
  std::FILE *collected = nullptr;
  if (const char *path = std::getenv("DWEN_RATIO_FILE"); path != nullptr && *path != '\0') {
    collected = std::fopen(path, "a");
    if (collected == nullptr) {
      std::perror(path);
    }
  }
  for (const auto &pair : dwen::bench::pairs()) {
    auto m = reporter.times.find(pair.measured);
    auto f = reporter.times.find(pair.floor);
    if (m == reporter.times.end() || f == reporter.times.end() || m->second <= 0) {
      std::printf("ratio %s: not measured\n", pair.name.c_str());
      if (collected != nullptr) {
        std::fprintf(collected, "%s\tnan\t%.6g\n", pair.name.c_str(), pair.goal);
      }
      continue;
    }
    const double ratio = f->second / m->second;
    std::printf("ratio %s: %.3f (goal %.2f, %s)\n", pair.name.c_str(), ratio, pair.goal,
                ratio >= pair.goal ? "met" : "missed");
    if (collected != nullptr) {
      std::fprintf(collected, "%s\t%.6g\t%.6g\n", pair.name.c_str(), ratio, pair.goal);
    }
  }
  if (collected != nullptr) {
    std::fclose(collected);
  }
  benchmark::Shutdown();
  return 0;
}
