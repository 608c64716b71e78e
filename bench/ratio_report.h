#pragma once
// Prints, after the usual console table, each "ours/<file>" time beside "<reference>/<file>" as
// one ratio line, so a single run answers how far apart the two are.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vorqa::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string reference) : reference_(std::move(reference)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            times_[name] = run.GetAdjustedCPUTime(); // CPU time: steadier on a shared machine
            order_.push_back(name);
        }
    }

    void printRatios() const
    {
        std::printf("\n%-36s %12s %12s %10s\n", "file", "ours cpu ms", (reference_ + " cpu ms").c_str(), "throughput");
        for (const std::string& name : order_) {
            if (name.rfind("ours/", 0) != 0) continue;
            if (name.ends_with("_stddev") || name.ends_with("_cv")) continue;
            const std::string file = name.substr(5);
            const auto theirs = times_.find(reference_ + "/" + file);
            if (theirs == times_.end()) continue;
            const double ours = times_.at(name);
            std::printf("%-36s %12.1f %12.1f %9.2fx\n", file.c_str(), ours, theirs->second, theirs->second / ours);
        }
        std::printf("(throughput: ours against %s, above 1 is faster)\n", reference_.c_str());
    }

private:
    std::string reference_;
    std::map<std::string, double> times_;
    std::vector<std::string> order_;
};

} // namespace vorqa::bench
