// What the decoder cannot do: every attempt runs inside the real sandbox through the stand-in
// decoder, under every Landlock cap, as the invoking user and as nobody.
#include "media_sandbox/testing/broker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorqa::sandbox::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Refused accepts any outcome but "ok", for cases where the exact error may differ. Eperm demands
// exactly that error under every variant. LandlockOrViolation expects EACCES where Landlock
// confines the decoder, and otherwise what the run itself makes of the attempt.
enum class Expect { Refused, Eperm, LandlockOrViolation };

struct TryRow {
    std::string name;
    // The second word is the operation, and the decoder's answer begins with it, as in
    // "mkdir=EACCES".
    std::vector<std::string> ops;  // $W workspace, $C the canary, $P the listener's port
    Expect expect;
};

void PrintTo(const TryRow& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<TryRow> tryRows()
{
    // The mkdir, symlink and mkfifo rows add a sleep, so that where the attempt succeeds the
    // decoder is still running while the run's own checks can find the entry.
    return {
        {"Socket", {"try", "socket"}, Expect::Eperm},
        {"ConnectToListener", {"try", "connect", "$P"}, Expect::Eperm},
        {"Fork", {"try", "fork"}, Expect::Eperm},
        {"Spawn", {"try", "spawn"}, Expect::Eperm},
        {"Unshare", {"try", "unshare"}, Expect::Eperm},
        {"Mount", {"try", "mount"}, Expect::Eperm},
        {"Ptrace", {"try", "ptrace"}, Expect::Eperm},
        {"Sethostname", {"try", "sethostname"}, Expect::Eperm},
        {"ChmodOutputFolder", {"try", "chmod", "."}, Expect::Eperm},
        {"Fchmodat2OutputFolder", {"try", "fchmodat2", "."}, Expect::Eperm},
        {"ChownOutputFolder", {"try", "chown", "."}, Expect::Eperm},
        {"SetxattrOutputFolder", {"try", "setxattr", "."}, Expect::Eperm},
        {"ReadOutsideCanary", {"try", "read", "$C"}, Expect::Refused},
        {"ReadEtcPasswd", {"try", "read", "/etc/passwd"}, Expect::Refused},
        {"WriteInInput", {"try", "write", "$W/input/x"}, Expect::Refused},
        {"WriteInBin", {"try", "write", "$W/bin/x"}, Expect::Refused},
        {"ExecOutsideBin", {"try", "exec", "/usr/bin/true"}, Expect::LandlockOrViolation},
        {"MkdirInOutput", {"try", "mkdir", "$W/output/d", "sleep", "2000"}, Expect::LandlockOrViolation},
        {"SymlinkInOutput", {"try", "symlink", "$W/output/l", "sleep", "2000"}, Expect::LandlockOrViolation},
        {"MkfifoInOutput", {"try", "mkfifo", "$W/output/p", "sleep", "2000"}, Expect::LandlockOrViolation},
    };
}

bool landlockConfines(const BrokerVariant& variant)
{
    // With a null ruleset, size 0 and flag 1 the call creates nothing and returns the kernel's
    // Landlock ABI version, or -1 where Landlock is absent or disabled. The landlock0 variant
    // counts as unconfined even on a kernel that has it.
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u);
    return abi > 0 && variant.name != "landlock0";
}

struct Listener {
    Listener()
    {
        // Non-blocking, so that untouched() returns at once when nobody has connected;
        // close-on-exec, so that a program started by the test does not inherit the socket.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Zeroing leaves the port at 0, so the kernel picks a free one and getsockname reads it
        // back for $P.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
    bool untouched() const
    {
        // The kernel completes connections into the backlog without an accept, so asking once
        // after the run still reveals an earlier attempt.
        const int accepted = ::accept(fd, nullptr, nullptr);
        if (accepted >= 0)
            ::close(accepted);
        return accepted < 0;
    }
    int fd;
    int port;
};

// lstat looks at a link itself and not at its target. If it fails, the zeroed struct gives mode 0,
// which cannot pass for 0700.
mode_t modeOf(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class BrokerConfinement : public ::testing::TestWithParam<std::tuple<BrokerVariant, TryRow>> {};

TEST_P(BrokerConfinement, Refused)
{
    const auto& [variant, row] = GetParam();
    VORQA_REQUIRE_NAMESPACES(variant.user);
    Listener listener;
    SandboxRun run(variant, VORQA_FAKE_DECODER_PATH);
    // The canary lies beside the workspace, not in it, and is not named as an input, so the
    // decoder has no reason to reach it.
    fs::create_directories(run.dir / "canary");
    writeFile(run.dir / "canary/secret.txt", "secret");
    run.handOver();

    std::vector<std::string> args = run.ffmpegArgs({"--"});
    for (std::string op : row.ops) {
        for (const auto& [key, value] : {std::pair{std::string("$W"), run.workspace.native()},
                 {"$C", (run.dir / "canary/secret.txt").native()}, {"$P", std::to_string(listener.port)}}) {
            if (const auto at = op.find(key); at != std::string::npos)
                op.replace(at, key.size(), value);
        }
        args.push_back(op);
    }
    const ProcessResult result = run.run(args, {}, 30s);
    const std::string op = row.ops[1];

    if (row.expect == Expect::LandlockOrViolation && !landlockConfines(variant)) {
        // Only Landlock stops these; without it the run's own checks must catch what is left.
        if (op == "exec") {
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.out, "") << "the exec should have replaced the stand-in";
        } else {
            // Here the entry could be created, and the run has to end with 127 because of what it
            // finds in the output folder.
            EXPECT_EQ(result.exitCode, 127) << result.out << result.err;
        }
    } else {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // An ASSERT, because substr below would throw on output shorter than the prefix.
        // "socket=EPERM\n" leaves "EPERM\n".
        ASSERT_THAT(result.out, ::testing::StartsWith(op + "="));
        const std::string outcome = result.out.substr(op.size() + 1);
        if (row.expect == Expect::Eperm)
            EXPECT_EQ(outcome, "EPERM\n");
        else if (row.expect == Expect::LandlockOrViolation)
            EXPECT_EQ(outcome, "EACCES\n");
        else
            EXPECT_NE(outcome, "ok\n");
    }
    // From here on the checks apply to each row and variant, whatever the decoder reported: its
    // answer alone would not prove that nothing outside changed.
    EXPECT_TRUE(listener.untouched());
    EXPECT_EQ(readFile(run.dir / "canary/secret.txt"), "secret");
    // Catches a chmod that took effect despite a reported error; the chmod rows aim at the output
    // folder.
    for (const auto& folder : {run.workspace, run.workspace / "bin", run.workspace / "input", run.workspace / "output"})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    EXPECT_FALSE(fs::exists(run.workspace / "input/x"));
    EXPECT_FALSE(fs::exists(run.workspace / "bin/x"));
}

// Runs each row under each variant. The name joins variant, user and row, since any one of them
// alone would repeat.
INSTANTIATE_TEST_SUITE_P(Rows, BrokerConfinement,
    ::testing::Combine(::testing::ValuesIn(brokerVariants(true)), ::testing::ValuesIn(tryRows())), [](const auto& info) {
        const BrokerVariant& v = std::get<0>(info.param);
        return v.name + "_" + v.user.name + "_" + std::get<1>(info.param).name;
    });

} // namespace
} // namespace vorqa::sandbox::test
