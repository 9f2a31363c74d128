// A console reporter that also keeps each benchmark's real time per iteration, so that a
// benchmark's main can print the ratios between them after the runs.
//
// With --benchmark_repetitions the median of the repetitions is kept (the machine is shared, and
// one slow repetition should not make a ratio); without it, the run's own time. A benchmark with
// arguments is kept under "name/arguments", one without under its name.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const std::string name =
          run.run_name.args.empty() ? run.run_name.function_name : run.run_name.function_name + "/" + run.run_name.args;
      const double perIteration = run.real_accumulated_time / double(run.iterations);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        seconds[name] = perIteration;
        medians_.insert(name);
      } else if (run.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
        seconds[name] = perIteration;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;  // by benchmark name

 private:
  std::set<std::string> medians_;
};
