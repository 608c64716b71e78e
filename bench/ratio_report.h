#pragma once
// Prints, after the usual console table, each "ours/<file>" time beside "<reference>/<file>" as
// one ratio line, so a single run answers how far apart the two are; and beside
// "<reference> same buffer/<file>" when the bench has it: the reference writing into an output
// block allocated as ours are, so that the ratio is the decoding alone.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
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
        const std::string same = reference_ + " same buffer";
        std::printf("\n%-36s %12s %12s %10s %12s %10s\n", "file", "ours cpu ms", (reference_ + " ms").c_str(),
                    "throughput", "same buf ms", "throughput");
        for (const std::string& name : order_) {
            if (name.rfind("ours/", 0) != 0) continue;
            if (name.ends_with("_stddev") || name.ends_with("_cv")) continue;
            const std::string file = name.substr(5);
            const auto theirs = times_.find(reference_ + "/" + file);
            if (theirs == times_.end()) continue;
            const double ours = times_.at(name);
            std::printf("%-36s %12.1f %12.1f %9.2fx", file.c_str(), ours, theirs->second, theirs->second / ours);
            const auto sameBuffer = times_.find(same + "/" + file);
            if (sameBuffer != times_.end()) std::printf(" %12.1f %9.2fx", sameBuffer->second, sameBuffer->second / ours);
            std::printf("\n");
        }
        std::printf("(throughput: ours against %s, above 1 is faster; CPU time)\n", reference_.c_str());
    }

private:
    std::string reference_;
    std::map<std::string, double> times_;
    std::vector<std::string> order_;
};

// benchmark::Initialize with the defaults one run of a decode bench needs on a shared machine:
// repetitions interleaved at random (a burst of load falls on both decoders alike), aggregates
// only. Flags given on the command line win.
inline void initializeWithRunDefaults(int argc, char** argv)
{
    static const char* defaults[] = {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                                     "--benchmark_report_aggregates_only=true"};
    std::vector<char*> args(argv, argv + argc);
    for (const char* flag : defaults) {
        const std::size_t nameLength = std::strchr(flag, '=') - flag;
        bool given = false;
        for (int i = 1; i < argc; ++i) given = given || std::strncmp(argv[i], flag, nameLength) == 0;
        if (!given) args.push_back(const_cast<char*>(flag));
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
}

} // namespace vorqa::bench
