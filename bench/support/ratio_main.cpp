#include "ratio.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace dwen::bench {
namespace {

struct Pair {
  std::string name, measured, floor;
  double goal;
  std::string counter;  // empty: the times
};

std::vector<Pair> &pairs() {
  static std::vector<Pair> all;
  return all;
}

struct Bounded {
  std::string name;
  std::vector<double> values;
  double bound;
};

std::vector<Bounded> &bounded() {
  static std::vector<Bounded> all;
  return all;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// Keeps the real time per iteration of every run while printing the usual table. With
// --benchmark_repetitions a benchmark runs several times (interleaved with the others under
// --benchmark_enable_random_interleaving), and its time is the median of its runs: one burst
// of other work on a shared machine moves one run, not the ratio.
class Collecting : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> runs_of;
  std::map<std::pair<std::string, std::string>, std::vector<double>> counters_of;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const auto &run : runs) {
      // A run skipped with an error is measured by nothing.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !skipped(run)) {
        runs_of[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
        for (const auto &[counter, value] : run.counters) {
          counters_of[{run.benchmark_name(), counter}].push_back(double(value));
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of the times, or of a counter, of a benchmark's runs.
  std::optional<double> figure(const std::string &name, const std::string &counter) const {
    const std::vector<double> *values = nullptr;
    if (counter.empty()) {
      auto it = runs_of.find(name);
      values = it == runs_of.end() ? nullptr : &it->second;
    } else {
      auto it = counters_of.find({name, counter});
      values = it == counters_of.end() ? nullptr : &it->second;
    }
    if (values == nullptr || values->empty()) {
      return std::nullopt;
    }
    return median(*values);
  }

 private:
  static bool skipped(const Run &run) { return run.error_occurred; }
};

}  // namespace

RatioRegistrar::RatioRegistrar(std::string name, std::string measured, std::string floor,
                               double goal, std::string counter) {
  pairs().push_back(
      {std::move(name), std::move(measured), std::move(floor), goal, std::move(counter)});
}

void report_at_most(const std::string &name, double value, double bound) {
  for (auto &figure : bounded()) {
    if (figure.name == name) {
      figure.values.push_back(value);
      return;
    }
  }
  bounded().push_back({name, {value}, bound});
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
    const auto m = reporter.figure(pair.measured, pair.counter);
    const auto f = reporter.figure(pair.floor, pair.counter);
    if (!m || !f || *m <= 0) {
      std::printf("ratio %s: not measured\n", pair.name.c_str());
      if (collected != nullptr) {
        std::fprintf(collected, "%s\tnan\t%.6g\n", pair.name.c_str(), pair.goal);
      }
      continue;
    }
    const double ratio = *f / *m;
    std::printf("ratio %s: %.3f (goal %.2f, %s)\n", pair.name.c_str(), ratio, pair.goal,
                ratio >= pair.goal ? "met" : "missed");
    if (collected != nullptr) {
      std::fprintf(collected, "%s\t%.6g\t%.6g\n", pair.name.c_str(), ratio, pair.goal);
    }
  }
  if (collected != nullptr) {
    std::fclose(collected);
  }
  for (const auto &figure : dwen::bench::bounded()) {
    const double value = dwen::bench::median(figure.values);
    std::printf("%s: %.3g (goal at most %.3g, %s)\n", figure.name.c_str(), value, figure.bound,
                value <= figure.bound ? "met" : "missed");
  }
  benchmark::Shutdown();
  return 0;
}
