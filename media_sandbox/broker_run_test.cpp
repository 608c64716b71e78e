// Decode runs through the real broker with a stand-in decoder: relaying, limits, exit codes,
// output collection, and what the decoder is given.
#include "media_sandbox/output_collection.h"
#include "media_sandbox/testing/broker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

namespace vorqa::sandbox::test {
namespace {
namespace fs = std::filesystem;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// Each row is run once for every broker variant it is combined with: placeholders become real
// paths, the optional preparation happens, the run folder is handed over, and the broker runs to
// its end before exit code, duration and the row's own check are judged. The lifecycle tests start
// the broker without waiting, because they have to find the decoder's pid and kill one of the two
// processes while both are alive. The collection test at the end needs no broker and calls
// collectOutputs directly on a hand-made staged folder.
struct RunRow {
    std::string name;
    std::vector<std::string> brokerArgs;  // before "--"; $O is the declared output
    std::vector<std::string> ops;         // the fake's operations; $O as above
    // runIsolatedDecoder returns 124 for a timeout, 126 for relayed output over the budget and 127
    // for a violation in the output folder; otherwise it passes on the decoder's status, or 128
    // plus the signal that ended it.
    int exitCode;
    std::function<void(const SandboxRun&, const ProcessResult&)> check = {};
    std::function<void(const SandboxRun&)> prepare = {};
};

// gtest finds this by argument-dependent lookup and prints the name in place of the raw bytes of
// the row.
void PrintTo(const RunRow& row, std::ostream* os)
{
    *os << row.name;
}

fs::path declaredOutput(const SandboxRun& run)
{
    return run.dir / "out.jpg";
}

std::vector<RunRow> runRows()
{
    // A declared output must also stand as an argument of the decoder or staging fails, which is
    // why the row that writes nothing still passes $O after its exit operation.
    const std::vector<std::string> withOutput = {"--output", "$O"};
    // Limits are tested on both sides: two streams of 2 MiB fill the shared 4 MiB budget exactly
    // and pass, one byte more gives 126. The output folder is only examined while the decoder
    // runs, about every 25 ms, so the violating rows sleep for 2000 ms afterwards; a decoder that
    // had already ended would count as finished by itself. The crash row's 139 is 128 + 11,
    // SIGSEGV.
    return {
        {"OutputBudgetRelayedInFull", {}, {"out", "2097152", "err", "2097152"}, 0,
            [](const SandboxRun&, const ProcessResult& r) {
                EXPECT_EQ(r.out.size(), 2097152u);
                EXPECT_EQ(r.err.size(), 2097152u);
            }},
        {"OneByteOverTheBudget", {}, {"out", "2097152", "err", "2097153"}, 126,
            [](const SandboxRun&, const ProcessResult& r) { EXPECT_LE(r.out.size() + r.err.size(), 4194304u); }},
        {"ThirtyTwoFiles", {}, {"files", "32"}, 0},
        {"ThirtyThreeFiles", {}, {"files", "33", "sleep", "2000"}, 127},
        {"OutputFolderOverItsBytes", {}, {"sparse", "O", "536870913", "sleep", "2000"}, 127},
        {"TimeOut", {"--timeout-ms", "100"}, {"sleep", "10000"}, 124},
        {"ExitCodePassedOn", {}, {"exit", "3"}, 3},
        {"CrashAsPidOne", {}, {"crash"}, 139},
        {"DeclaredOutputCollected", withOutput, {"write", "$O", "100"}, 0,
            [](const SandboxRun& run, const ProcessResult&) { EXPECT_EQ(fs::file_size(declaredOutput(run)), 100u); }},
        {"UnwrittenOutputIsNoFailure", withOutput, {"exit", "0", "$O"}, 0,
            [](const SandboxRun& run, const ProcessResult& r) {
                EXPECT_EQ(r.err, "");
                EXPECT_FALSE(fs::exists(declaredOutput(run)));
            }},
        {"ExistingDeclaredOutput", withOutput, {"write", "$O", "100"}, 125,
            [](const SandboxRun& run, const ProcessResult& r) {
                EXPECT_THAT(r.err, MatchesRegex(errorLinePattern("Cannot create isolated output")));
                // The file was there before the run, so unchanged content shows that the refusal
                // neither truncated nor replaced it.
                EXPECT_EQ(readFile(declaredOutput(run)), "mine");
            },
            [](const SandboxRun& run) { writeFile(declaredOutput(run), "mine"); }},
        {"ArgumentsVerbatim", {}, {"argv", "", "a\\", "x y"}, 0,
            [](const SandboxRun& run, const ProcessResult& r) {
                // The first entry is the staged program in the workspace, not the path it was
                // copied from. The empty argument, the trailing backslash and the inner space
                // would each be lost or split if a shell or a joined command line were involved.
                EXPECT_EQ(lines(r.out), (std::vector<std::string>{(run.workspace / "bin/ffmpeg").native(), "argv", "", "a\\", "x y"}));
            }},
        {"EnvironmentOfItsOwn", {}, {"env"}, 0,
            [](const SandboxRun& run, const ProcessResult& r) {
                // The whole list is compared in the order decoderEnvironment builds it, so a
                // variable leaking in from the broker's environment fails the row.
                const std::string w = run.workspace.native();
                EXPECT_EQ(lines(r.out), (std::vector<std::string>{"HOME=" + w + "/output", "LANG=C", "LD_LIBRARY_PATH=" + w + "/bin",
                                            "OMP_NUM_THREADS=2", "PATH=" + w + "/bin:/usr/bin:/bin", "TEMP=" + w + "/output",
                                            "TMP=" + w + "/output", "TMPDIR=" + w + "/output"}));
            }},
        {"ResourceLimits", {}, {"limits"}, 0,
            [](const SandboxRun&, const ProcessResult& r) {
                const unsigned cpus = std::min(2u, std::thread::hardware_concurrency());
                EXPECT_EQ(lines(r.out), (std::vector<std::string>{"60/60", "2147483648/2147483648", "0/0",
                                            "cpus=" + std::to_string(cpus)}));
            }},
    };
}

// Works on its own copy, leaving the row's lists as they are, and replaces only arguments equal to
// $O; one that merely contains it passes unchanged.
std::vector<std::string> substitute(std::vector<std::string> args, const SandboxRun& run)
{
    for (auto& arg : args) {
        if (arg == "$O")
            arg = declaredOutput(run).native();
    }
    return args;
}

class BrokerRun : public ::testing::TestWithParam<std::tuple<BrokerVariant, RunRow>> {};

TEST_P(BrokerRun, Row)
{
    const auto& [variant, row] = GetParam();
    VORQA_REQUIRE_NAMESPACES(variant.user);
    SandboxRun run(variant, VORQA_FAKE_DECODER_PATH);
    if (row.prepare)
        row.prepare(run);
    run.handOver();
    std::vector<std::string> args = run.ffmpegArgs(substitute(row.brokerArgs, run));
    args.push_back("--");
    const auto ops = substitute(row.ops, run);
    args.insert(args.end(), ops.begin(), ops.end());
    const auto begin = std::chrono::steady_clock::now();
    const ProcessResult result = run.run(args, {}, 30s);
    // Some rows produce megabytes on stderr, so only the first 500 characters go into the failure
    // message.
    EXPECT_EQ(result.exitCode, row.exitCode) << result.err.substr(0, 500);
    // Eight seconds is less than the ten the timeout row's decoder sleeps, so waiting for the
    // decoder to finish cannot pass.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 8s);
    if (row.check)
        row.check(run, result);
}

INSTANTIATE_TEST_SUITE_P(Rows, BrokerRun, ::testing::Combine(::testing::ValuesIn(brokerVariants(true)), ::testing::ValuesIn(runRows())),
    [](const auto& info) {
        const BrokerVariant& v = std::get<0>(info.param);
        return v.name + "_" + v.user.name + "_" + std::get<1>(info.param).name;
    });

class BrokerLifecycle : public ::testing::TestWithParam<BrokerVariant> {};

// The exit code is 128 + 9. The broker sees the decoder end without having killed it, so the
// result is not taken for a timeout.
TEST_P(BrokerLifecycle, DecoderKilledFromOutsideIsSignalExit)
{
    VORQA_REQUIRE_NAMESPACES(GetParam().user);
    SandboxRun run(GetParam(), VORQA_FAKE_DECODER_PATH);
    run.handOver();
    auto broker = run.start(run.ffmpegArgs({"--", "sleep", "30000"}));
    const pid_t decoder = decoderOf(broker->pid());
    // A pid of 0 or -1 would make kill signal a whole group of processes, the test's own included.
    ASSERT_GT(decoder, 0);
    std::this_thread::sleep_for(200ms);  // past the launch, into the decoder's sleep
    ::kill(decoder, SIGKILL);
    EXPECT_EQ(broker->wait(10s).exitCode, 137);
}

// SIGKILL leaves the broker no chance to run its destructors, so the decoder has to be ended by
// the death signal armed during launch.
TEST_P(BrokerLifecycle, DecoderDiesWithTheBroker)
{
    VORQA_REQUIRE_NAMESPACES(GetParam().user);
    SandboxRun run(GetParam(), VORQA_FAKE_DECODER_PATH);
    run.handOver();
    auto broker = run.start(run.ffmpegArgs({"--", "sleep", "30000"}));
    const pid_t decoder = decoderOf(broker->pid());
    ASSERT_GT(decoder, 0);
    std::this_thread::sleep_for(200ms);
    ::kill(broker->pid(), SIGKILL);
    broker->wait(10s);
    bool gone = false;
    // Polls for at most 100 times 50 ms, five seconds, far below the 30 seconds of sleep, so a
    // decoder that simply finished cannot be mistaken for a killed one.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = processGone(decoder);
        if (!gone)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone);
}

// A program the kernel cannot start is the broker's failure, reported from inside the sandbox
// before execve, never an exit code the caller would take as the decoder's.
TEST_P(BrokerLifecycle, UnlaunchableProgramIsALaunchFailure)
{
    VORQA_REQUIRE_NAMESPACES(GetParam().user);
    SandboxRun run(GetParam(), std::nullopt);  // the candidates are text files
    run.handOver();
    const ProcessResult result = run.run(run.ffmpegArgs({"--", "-version"}), {}, 30s);
    EXPECT_EQ(result.exitCode, 125);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, MatchesRegex(errorLinePattern("Cannot launch isolated decoder")));
}

INSTANTIATE_TEST_SUITE_P(Users, BrokerLifecycle, ::testing::ValuesIn(brokerVariants(false)),
    [](const auto& info) { return info.param.name + "_" + info.param.user.name; });

// Outputs past the collection limit: the copies already made are taken back, none stays half done.
TEST(OutputCollection, FailureRemovesThisCollectionsCopies)
{
    TempDir dir;
    fs::create_directories(dir / "staged");
    writeFile(dir / "staged/result-0.jpg", std::string(40, 'a'));
    writeFile(dir / "staged/result-2.png", std::string(40, 'c'));
    StagedRun staged;
    // Staged and declared paths pair up by index. The middle file was never written, so collection
    // has to step over a gap.
    staged.stagedOutputs = {dir / "staged/result-0.jpg", dir / "staged/result-1.jpg", dir / "staged/result-2.png"};
    const std::vector<std::string> declared = {dir / "a.jpg", dir / "b.jpg", dir / "c.png"};
    const int folder = ::open((dir / "staged").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    try {
        // The first file's 40 bytes fit into 64, the other file brings the total to 80, so the
        // failure comes with a copy to take back.
        collectOutputs(folder, staged, declared, 64);
        ADD_FAILURE() << "collected past the limit";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), MatchesRegex("^Preview output exceeds limit \\(errno [0-9]+\\)$"));
    }
    for (const auto& path : declared)
        EXPECT_FALSE(fs::exists(path)) << path;

    // A total equal to the limit is accepted. The second attempt also needs the staged files
    // intact and the declared paths free after the failed one.
    collectOutputs(folder, staged, declared, 80);
    EXPECT_EQ(readFile(dir / "a.jpg"), std::string(40, 'a'));
    EXPECT_FALSE(fs::exists(dir / "b.jpg"));
    EXPECT_EQ(readFile(dir / "c.png"), std::string(40, 'c'));
    ::close(folder);
}

} // namespace
} // namespace vorqa::sandbox::test
