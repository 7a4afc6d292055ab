#pragma once

// Benchmarks compare our code with the bare library call it wraps, measured in the same run.
// Register a pair once; after the usual table the main prints one line per pair:
//   ratio <name>: <floor time / measured time> (goal <goal>)
// A ratio of 1 means "as fast as the floor"; below 1 means slower. When DWEN_RATIO_FILE names a
// file, each ratio is also appended to it as "<name>\t<ratio or nan>\t<goal>" (scripts/bench).

#include <string>

namespace dwen::bench {

struct RatioRegistrar {
  // With a counter's name the ratio is of that counter's medians (floor / measured) instead of
  // the times': a figure where less is better, such as the longest stall of a run.
  RatioRegistrar(std::string name, std::string measured, std::string floor, double goal,
                 std::string counter = {});
};

// A figure held to a fixed bound instead of a floor (a count, not a time). Each run of a
// benchmark reports its value; after the ratios the main prints the median of them as
//   <name>: <median> (goal at most <bound>, met|missed)
// which scripts/bench reads as a verdict line. Call once per run.
void report_at_most(const std::string &name, double value, double bound);

}  // namespace dwen::bench

#define DWEN_BENCH_CAT2(a, b) a##b
#define DWEN_BENCH_CAT(a, b) DWEN_BENCH_CAT2(a, b)
// DWEN_RATIO("open vs floor", "BM_Open", "BM_OpenFloor", 0.8): compares the two benchmarks by name.
#define DWEN_RATIO(name, measured, floor, goal)                                                    \
  static ::dwen::bench::RatioRegistrar DWEN_BENCH_CAT(dwen_ratio_, __LINE__)(name, measured,       \
                                                                             floor, goal)
// DWEN_COUNTER_RATIO("stall", "stall_ms", "BM_Open/large", "BM_Open/small", 0.5): the same for
// the medians of a counter the two benchmarks set.
#define DWEN_COUNTER_RATIO(name, counter, measured, floor, goal)                                   \
  static ::dwen::bench::RatioRegistrar DWEN_BENCH_CAT(dwen_ratio_, __LINE__)(name, measured,       \
                                                                             floor, goal, counter)
