// Which two CPUs a decoder gets: the least busy of the broker's set, and among equally busy ones a
// pair named by the run's rotation, so that runs side by side or in a row spread over the set.
#include "media_sandbox/limits.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vorqa::sandbox {
namespace {

// Feeds made-up tick readings to the CPU choice and compares the result as ordinary sets,
// converting to and from cpu_set_t at the edges. A CPU's load is the growth of its busy ticks
// between two readings, and the rotation decides among equals. The last two tests cover where
// readings come from: sample text in the form of /proc/stat, then the real counters and affinity
// of the running process.
cpu_set_t setOf(const std::set<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    return set;
}

std::set<int> members(const cpu_set_t& set)
{
    std::set<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus.insert(cpu);
    }
    return cpus;
}

// Readings in which every CPU of `cpus` was idle, except the busy ticks given.
CpuTickTable ticks(const std::set<int>& cpus, const std::map<int, std::uint64_t>& busy = {})
{
    CpuTickTable table;
    // The shared base of 1000 makes an idle CPU's difference 0, so the extra ticks given for the
    // later reading are exactly its load.
    for (int cpu : cpus)
        table[cpu] = 1000 + (busy.count(cpu) ? busy.at(cpu) : 0);
    return table;
}

std::set<int> range(int count)
{
    std::set<int> cpus;
    for (int cpu = 0; cpu < count; ++cpu)
        cpus.insert(cpu);
    return cpus;
}

struct ChoiceRow {
    std::string name;
    std::set<int> allowed;
    CpuTickTable before, after;
    unsigned rotation;
    std::set<int> chosen;
};

TEST(DecoderCpus, ChoosesTheLeastBusyPairThenByRotation)
{
    const std::set<int> eight = range(8), fifteen = range(15);
    // The rotation names the start at twice its value, wrapped around the set: 3 gives CPU 6, 4
    // gives 8 mod 8 = 0, and 7 among fifteen gives 14, whose partner wraps to 0. With rotation 1
    // the start is CPU 2, but its one busy tick moves the choice on to 3 and 4.
    const std::vector<ChoiceRow> rows = {
        {"IdleRotationZero", eight, ticks(eight), ticks(eight), 0, {0, 1}},
        {"IdleRotationNamesAPair", eight, ticks(eight), ticks(eight), 3, {6, 7}},
        {"RotationWrapsAround", eight, ticks(eight), ticks(eight), 4, {0, 1}},
        {"OddSetWrapsInsideAPair", fifteen, ticks(fifteen), ticks(fifteen), 7, {14, 0}},
        {"BusyFirstPairAvoided", eight, ticks(eight), ticks(eight, {{0, 3}, {1, 2}}), 0, {2, 3}},
        {"LeastBusyBeforeRotation", eight, ticks(eight), ticks(eight, {{2, 1}}), 1, {3, 4}},
        {"AllBusyTakesTheLeast", {0, 1, 2}, ticks({0, 1, 2}), ticks({0, 1, 2}, {{0, 5}, {1, 2}, {2, 3}}), 0, {1, 2}},
        {"OnlyAllowedCpus", {3, 5, 9}, ticks(range(10)), ticks(range(10), {{3, 4}}), 0, {5, 9}},
        {"OneAllowedCpu", {4}, ticks(eight), ticks(eight), 5, {4}},
        {"NoReadingsRotationDecides", {0, 1, 2, 3}, {}, {}, 1, {2, 3}},
        {"CpuMissingFromAReadingCountsBusiest", {0, 1, 2}, ticks({0, 1, 2}), ticks({1, 2}), 0, {1, 2}},
        {"CounterGoingBackCountsBusiest", {0, 1, 2}, ticks({0, 1, 2}, {{0, 50}}), ticks({0, 1, 2}), 0, {1, 2}},
    };
    for (const ChoiceRow& row : rows) {
        EXPECT_EQ(members(chooseDecoderCpus(setOf(row.allowed), row.before, row.after, row.rotation)), row.chosen)
            << row.name;
    }
}

TEST(DecoderCpus, RunsStartedTogetherGetDisjointPairs)
{
    // A probe and a decode are started one after the other: neighbouring pids.
    for (int count : {4, 8, 15}) {
        const std::set<int> cpus = range(count);
        for (unsigned pid = 1000; pid < 1040; ++pid) {
            const std::set<int> first = members(chooseDecoderCpus(setOf(cpus), ticks(cpus), ticks(cpus), pid));
            const std::set<int> second = members(chooseDecoderCpus(setOf(cpus), ticks(cpus), ticks(cpus), pid + 1));
            // Checked first because empty sets would count as disjoint.
            ASSERT_EQ(first.size(), 2u);
            ASSERT_EQ(second.size(), 2u);
            for (int cpu : first)
                EXPECT_EQ(second.count(cpu), 0u) << count << " CPUs, pid " << pid;
        }
    }
}

TEST(DecoderCpus, ReadsEachCpuLineOfProcStat)
{
    // The total line, the line with only three values and the one without a CPU number must yield
    // no entry. Four values are enough: cpu3 gives 1 + 2 + 3 = 6 with its idle 4 left out.
    const std::string stat = "cpu  900 90 300 8000 70 0 20 5 0 0\n"
                             "cpu0 100 10 30 4000 40 1 2 3 7 0\n"
                             "cpu1 200 0 50 3000 0 0 0 0\n"
                             "cpu3 1 2 3 4\n"
                             "cpu4 1 2 3\n"
                             "cpux 1 2 3 4 5\n"
                             "intr 12345 0 0\n"
                             "ctxt 999\n";
    const CpuTickTable table = parseCpuTicks(stat);
    // Busy: user, nice, system, irq, softirq, steal; not idle, iowait or guest (inside user).
    const CpuTickTable expected = {{0, 100u + 10 + 30 + 1 + 2 + 3}, {1, 250u}, {3, 6u}};
    EXPECT_EQ(table, expected);
}

TEST(DecoderCpus, TheBrokersOwnSetGivesTwoOfItsCpus)
{
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const std::set<int> own = members(allowed);
    ASSERT_FALSE(readCpuTicks().empty());
    const std::set<int> chosen = members(decoderCpuSet(readCpuTicks()));
    // The machine's load is unknown, so only the size of the choice and its membership in the
    // allowed set can be checked; a single allowed CPU gives a set of one.
    EXPECT_EQ(chosen.size(), std::min<std::size_t>(2, own.size()));
    for (int cpu : chosen)
        EXPECT_EQ(own.count(cpu), 1u) << cpu;
}

} // namespace
} // namespace vorqa::sandbox
