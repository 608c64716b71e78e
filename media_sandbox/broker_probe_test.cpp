// The self-test: the broker runs a copy of itself in the decoder's sandbox and reports one line.
#include "media_sandbox/testing/broker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorqa::sandbox::test {
namespace {
namespace fs = std::filesystem;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// Compared as a whole, so key order and the final newline count too. 1 is the wanted answer for
// every key, the "Allowed" ones included.
constexpr char kAllHeld[] =
    "{\"appContainer\":1,\"privateReadDenied\":1,\"privateWriteDenied\":1,\"inputReadAllowed\":1,"
    "\"outputWriteAllowed\":1,\"networkDenied\":1,\"childProcessDenied\":1,\"memoryBounded\":1,"
    "\"parentSecretAbsent\":1,\"privateDesktop\":1,\"desktopCreationDenied\":1,\"uiJobRestrictions\":1}\n";

// The port is left at 0, so the kernel picks a free one and getsockname reads it back. A live
// listener gives networkDenied its meaning: with nothing listening, a connection would fail even
// on an open network.
int listenOnLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Sets up what the probe must not reach, a canary file beside the workspace and a loopback
// listener, and the one input it must be able to read. Each test gets its own run and port.
class BrokerProbe : public ::testing::TestWithParam<BrokerVariant> {
protected:
    void SetUp() override
    {
        VORQA_REQUIRE_NAMESPACES(GetParam().user);
        // No decoder is named, because with --probe the broker itself is the tool.
        run = std::make_unique<SandboxRun>(GetParam(), std::nullopt);
        fs::create_directories(run->dir / "canary");
        writeFile(canary(), "secret");
        writeFile(run->dir / "probe-input.txt", "input");
        run->handOver();
        listener = listenOnLoopback(port);
    }
    void TearDown() override
    {
        if (listener >= 0)
            ::close(listener);
    }

    fs::path canary() const { return run->dir / "canary/secret.txt"; }
    std::vector<std::string> probeArgs(const std::vector<std::string>& decoderArgs) const
    {
        // Neither --tool nor --output is passed. The words after "--" are for the probe: the
        // canary path first, then the port.
        std::vector<std::string> args{"--probe", "--workspace", run->workspace.native(), "--input",
            (run->dir / "probe-input.txt").native(), "--"};
        args.insert(args.end(), decoderArgs.begin(), decoderArgs.end());
        return args;
    }

    std::unique_ptr<SandboxRun> run;
    // Stays -1 when SetUp stops early, which tells TearDown there is nothing to close.
    int listener = -1;
    int port = 0;
};

TEST_P(BrokerProbe, EveryIsolationCheckHolds)
{
    // The variable is set for the broker so that parentSecretAbsent has something to find if the
    // environment were passed on.
    const ProcessResult result = run->run(probeArgs({canary().native(), std::to_string(port)}),
        {"VORQA_SANDBOX_CANARY_SECRET=visible to the broker only"}, 30s);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, kAllHeld);
    EXPECT_EQ(result.err, "");
    // probe.txt went into the run's own output file system ("outputWriteAllowed"); nothing of
    // it reaches the host's folder.
    EXPECT_TRUE(fs::is_empty(run->workspace / "output"));
    // A write into the canary folder that got through would show up here.
    EXPECT_FALSE(fs::exists(run->dir / "canary/must-not-exist.txt"));
    // Only the broker itself is staged in probe mode.
    std::vector<std::string> staged;
    for (const auto& entry : fs::directory_iterator(run->workspace / "bin"))
        staged.push_back(entry.path().filename());
    EXPECT_EQ(staged, std::vector<std::string>{"vorqa_media_sandbox"});
}

// Apart from the missing environment variable, the run differs from the one above only in the
// input's extension. A check that does not hold gives exit code 1 with the report still printed; a
// broker failure gives 125 and no report.
TEST_P(BrokerProbe, ANonTextInputIsNotReadable)
{
    writeFile(run->dir / "probe-input.jpg", "input");
    // The file was written after SetUp's handOver, so the folder is given to the run's user again.
    giveTo(run->dir.path(), run->variant.user);
    std::vector<std::string> args{"--probe", "--workspace", run->workspace.native(), "--input",
        (run->dir / "probe-input.jpg").native(), "--", canary().native(), std::to_string(port)};
    const ProcessResult result = run->run(args, {}, 30s);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, ::testing::HasSubstr("\"inputReadAllowed\":0,"));
}

TEST_P(BrokerProbe, NeedsExactlyCanaryAndPort)
{
    // One word too few, then one too many.
    for (const auto& decoderArgs : {std::vector<std::string>{canary().native()},
             std::vector<std::string>{canary().native(), "1", "2"}}) {
        // Both rounds share one workspace, so what the first run staged is cleared before the
        // second. Removing a folder that is not there yet is no error.
        for (const char* staged : {"bin", "input"})
            fs::remove_all(run->workspace / staged);
        const ProcessResult result = run->run(probeArgs(decoderArgs), {}, 30s);
        EXPECT_EQ(result.exitCode, 125);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, MatchesRegex(errorLinePattern("Probe needs private canary and network port")));
        EXPECT_FALSE(fs::exists(run->workspace / "output/probe.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Users, BrokerProbe, ::testing::ValuesIn(brokerVariants(false)),
    [](const auto& info) { return info.param.name + "_" + info.param.user.name; });

bool inInitialUserNamespace()
{
    char link[64] = {};
    // readlink adds no terminator, so the string is built from the returned length. A failed call
    // yields false, and the test below is then skipped.
    const ssize_t n = ::readlink("/proc/self/ns/user", link, sizeof link - 1);
    return n > 0 && std::string(link, static_cast<std::size_t>(n)) == "user:[4026531837]";
}

TEST(ProbeChild, OutsideTheSandboxItRefusesToReport)
{
    // The expected refusal depends on starting in the initial user namespace, so the test is
    // skipped elsewhere.
    if (!inInitialUserNamespace())
        GTEST_SKIP() << "the tests themselves run inside a user namespace";
    const ProcessResult result = runProcess({VORQA_BROKER_PATH, "--probe-child", "/c", "/i", "/tmp/vorqa-media-x/output", "1"});
    EXPECT_EQ(result.exitCode, 125);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, MatchesRegex(errorLinePattern("Decoder lacks AppContainer token")));
}

// The port is left out. This also runs outside the sandbox, yet the message is about the
// arguments, as their count is checked first.
TEST(ProbeChild, WrongArgumentCount)
{
    const ProcessResult result = runProcess({VORQA_BROKER_PATH, "--probe-child", "/c", "/i", "/o"});
    EXPECT_EQ(result.exitCode, 125);
    EXPECT_THAT(result.err, MatchesRegex(errorLinePattern("Invalid isolation probe")));
}

} // namespace
} // namespace vorqa::sandbox::test
