#include "ratio.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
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
  for (const auto &pair : dwen::bench::pairs()) {
    auto m = reporter.times.find(pair.measured);
    auto f = reporter.times.find(pair.floor);
    if (m == reporter.times.end() || f == reporter.times.end() || m->second <= 0) {
      std::printf("ratio %s: not measured\n", pair.name.c_str());
      continue;
    }
    const double ratio = f->second / m->second;
    std::printf("ratio %s: %.3f (goal %.2f, %s)\n", pair.name.c_str(), ratio, pair.goal,
                ratio >= pair.goal ? "met" : "missed");
  }
  benchmark::Shutdown();
  return 0;
}
