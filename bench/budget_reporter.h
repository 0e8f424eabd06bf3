// A console reporter that adds, under each measured run (the median when runs repeat), its time
// as a share of a one-millisecond budget.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace orvo::bench {

class BudgetReporter : public benchmark::ConsoleReporter {
 public:
  // what: the work one iteration does, as in "per read" or "for 500 rows".
  explicit BudgetReporter(std::string what) : ConsoleReporter(OO_Tabular), what_(std::move(what)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const double us =
          run.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      std::printf("  %s: %.1f us %s = %.1f%% of the 1 ms budget (ratio %.3f)\n",
                  run.benchmark_name().c_str(), us, what_.c_str(), us / 10.0, us / 1000.0);
    }
  }

 private:
  std::string what_;
};

}  // namespace orvo::bench
