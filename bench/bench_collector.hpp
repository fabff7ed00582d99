// A console reporter that also keeps each benchmark's time, so that a program can print the
// ratio of ours to a reference after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With --benchmark_repetitions the median is used; otherwise the one run.
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 &&
                medians.count(run.run_name.str()) == 0) {
                ms[run.run_name.str()] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                ms[run.run_name.str()] = run.GetAdjustedRealTime();
                medians.insert(run.run_name.str());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of `name` in the benchmarks' unit, or a negative value when it did not run.
    double time_of(const std::string& name) const {
        const auto it = ms.find(name);
        return it == ms.end() ? -1.0 : it->second;
    }
    std::map<std::string, double> ms;
    std::set<std::string> medians;
};
