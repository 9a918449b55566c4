#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zabros::bench {

/// Prints as the console reporter does and keeps each benchmark's mean wall
/// time, by its registered name without the iterations suffix, so that a
/// benchmark program can print the ratios its targets are about.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find("/iterations"));
            seconds[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace zabros::bench
