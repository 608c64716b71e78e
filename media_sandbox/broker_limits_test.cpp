// The sandbox's bounds, tried from inside as a hostile decoder would: its death signal, memory
// outside the address-space limit, what it can store, its tasks and CPUs, the kernel log. Each
// runs through the real broker as the invoking user and, under root, as nobody.
#include "media_sandbox/limits.h"
#include "media_sandbox/seccomp_policy.h"
#include "media_sandbox/testing/broker_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/klog.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

namespace vorqa::sandbox::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr long long kAddressSpaceLimit = 2147483648LL;
const std::string kTwoAndAHalfGiB = "2684354560";
const std::string k700MiB = "734003200";
const std::string k600MiB = "629145600";

ProcessResult runFake(const SandboxRun& run, const std::vector<std::string>& ops)
{
    std::vector<std::string> args = run.ffmpegArgs({"--"});
    args.insert(args.end(), ops.begin(), ops.end());
    return run.run(args, {}, 30s);
}

// Memory in tmpfs, shared memory and memfd files, host-wide.
long long shmemBytes()
{
    std::ifstream in("/proc/meminfo");
    std::string key;
    long long kib = 0;
    std::string unit;
    while (in >> key >> kib >> unit) {
        if (key == "Shmem:")
            return kib * 1024;
    }
    return 0;
}

// Blocks allocated below a folder (what the run left on disk).
std::uintmax_t allocatedBytes(const fs::path& root)
{
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            total += static_cast<std::uintmax_t>(st.st_blocks) * 512;
    }
    return total;
}

std::string pidNamespaceOf(pid_t pid)
{
    std::error_code ec;
    const fs::path link = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", ec);
    return ec ? std::string() : link.native();
}

// Live processes in that pid namespace, host-wide.
int processesIn(const std::string& pidNamespace)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        if (pidNamespaceOf(pid) == pidNamespace && !processGone(pid))
            ++count;
    }
    return count;
}

int threadsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return 0;
}

class BrokerLimits : public ::testing::TestWithParam<BrokerVariant> {
protected:
    void SetUp() override { VORQA_REQUIRE_NAMESPACES(GetParam().user); }
};

// Fault: the decoder cleared PR_SET_PDEATHSIG and ran on, reparented to the host's init, after
// the broker was killed.
TEST_P(BrokerLimits, DecoderEndsWithAKilledBrokerWhatEverItDoes)
{
    SandboxRun run(GetParam(), VORQA_FAKE_DECODER_PATH);
    run.handOver();
    auto broker = run.start(run.ffmpegArgs({"--", "try", "pdeathsig", "threads", "64", "sleep", "30000"}));
    const pid_t decoder = decoderOf(broker->pid());
    ASSERT_GT(decoder, 0);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, decoder, 0));
    ASSERT_GE(pidfd, 0);
    const std::string pidNamespace = pidNamespaceOf(decoder);
    ASSERT_FALSE(pidNamespace.empty());
    // Past the attempt: its threads are there.
    for (int i = 0; i < 200 && threadsOf(decoder) < 65; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(threadsOf(decoder), 65);

    ::kill(broker->pid(), SIGKILL);
    broker->wait(10s);
    pollfd ended {pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 1000), 1) << "the decoder outlived the broker";
    EXPECT_EQ(processesIn(pidNamespace), 0);
    ::close(pidfd);
}

// Fault: 2.5 GiB in a memfd and 2.5 GiB in System V shared memory stayed resident under a 2 GiB
// address-space limit. Message queues hold kernel memory the same way; /dev/shm is not in view.
TEST_P(BrokerLimits, MemoryOutsideTheAddressSpaceIsRefused)
{
    SandboxRun run(GetParam(), VORQA_FAKE_DECODER_PATH);
    run.handOver();
    const long long before = shmemBytes();
    std::atomic<bool> running{true};
    std::atomic<long long> peak{before};
    std::thread sampler([&] {
        while (running) {
            peak = std::max(peak.load(), shmemBytes());
            std::this_thread::sleep_for(20ms);
        }
    });
    const ProcessResult result = runFake(run, {"try", "memfd", kTwoAndAHalfGiB, "try", "sysv", kTwoAndAHalfGiB, "try",
        "msgget", "try", "mq_open", "try", "shm_open", "sleep", "300"});
    running = false;
    sampler.join();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(lines(result.out),
        (std::vector<std::string>{"memfd=EPERM", "sysv=EPERM", "msgget=EPERM", "mq_open=EPERM", "shm_open=ENOENT"}));
    EXPECT_LT(peak - before, kAddressSpaceLimit);
}

// Fault: a nameless file and a KEEP_SIZE reservation passed the output scan, which counts named
// entries and apparent sizes: the decoder could fill the disk (or RAM under a tmpfs /tmp).
TEST_P(BrokerLimits, OutputStorageIsBoundedWhateverTheFileIs)
{
    for (const auto& [op, size] : {std::pair{"tmpfile", k700MiB}, {"fallocate", k700MiB}, {"fill", k600MiB}}) {
        SCOPED_TRACE(op);
        SandboxRun run(GetParam(), VORQA_FAKE_DECODER_PATH);
        run.handOver();
        const ProcessResult result = runFake(run, {"try", op, size, "sleep", "200"});
        if (result.exitCode != 127) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.out, std::string(op) + "=ENOSPC\n") << "neither refused nor ended";
        }
        EXPECT_TRUE(fs::is_empty(run.workspace / "output"));
        EXPECT_LT(allocatedBytes(run.workspace / "output") + allocatedBytes(run.workspace / "input"), 1u << 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Users, BrokerLimits, ::testing::ValuesIn(brokerVariants(false)),
    [](const auto& info) { return info.param.name + "_" + info.param.user.name; });

// One attempt from inside and everything the decoder printed.
struct AttemptRow {
    std::string name;
    std::vector<std::string> ops;
    std::string out;
};

void PrintTo(const AttemptRow& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<AttemptRow> attemptRows()
{
    const std::string cpus = std::to_string(std::min(2u, std::thread::hardware_concurrency()));
    return {
        {"ClearDeathSignal", {"try", "pdeathsig"}, "pdeathsig=EPERM\n"},
        // Fault: 2,000 threads, each a host pid: a few decoders could take all of the host's.
        {"TwoThousandThreads", {"threads", "2000"}, "threads=" + std::to_string(kDecoderTasks - 1) + " EAGAIN\n"},
        // Fault: sched_setaffinity widened the two-CPU set to every CPU.
        {"WidenCpuSet", {"try", "setaffinity", "limits"},
            "setaffinity=EPERM\n60/60\n2147483648/2147483648\n0/0\ncpus=" + cpus + "\n"},
        // The host's dmesg_restrict refuses it too; the policy test below shows the filter does.
        {"ReadKernelLog", {"try", "syslog"}, "syslog=EPERM\n"},
    };
}

class BrokerAttempt : public ::testing::TestWithParam<std::tuple<BrokerVariant, AttemptRow>> {};

TEST_P(BrokerAttempt, Refused)
{
    const auto& [variant, row] = GetParam();
    VORQA_REQUIRE_NAMESPACES(variant.user);
    SandboxRun run(variant, VORQA_FAKE_DECODER_PATH);
    run.handOver();
    const ProcessResult result = runFake(run, row.ops);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, row.out);
}

INSTANTIATE_TEST_SUITE_P(Rows, BrokerAttempt,
    ::testing::Combine(::testing::ValuesIn(brokerVariants(false)), ::testing::ValuesIn(attemptRows())), [](const auto& info) {
        const BrokerVariant& v = std::get<0>(info.param);
        return v.name + "_" + v.user.name + "_" + std::get<1>(info.param).name;
    });

// The policy itself, where the host would allow the call: in the sandbox the host's own rules
// (dmesg_restrict, no capabilities) can hide a missing refusal. Each call must work in a plain
// child and fail with EPERM once the filter is on.
struct PolicyRow {
    std::string name;
    std::function<bool()> call;  // true when the call worked
};

void PrintTo(const PolicyRow& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<PolicyRow> policyRows()
{
    return {
        {"ClearDeathSignal", [] { return ::prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0) == 0; }},
        // The kernel reads an int: high bits must not carry the option past the rule.
        {"ClearDeathSignalHighBits", [] { return ::syscall(SYS_prctl, 0x100000000ULL | PR_SET_PDEATHSIG, 0, 0, 0, 0) == 0; }},
        {"Memfd", [] { return ::memfd_create("x", MFD_CLOEXEC) >= 0; }},
        {"SysvSharedMemory", [] {
             const int id = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
             if (id >= 0)
                 ::shmctl(id, IPC_RMID, nullptr);
             return id >= 0;
         }},
        {"MessageQueue", [] {
             const int id = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
             if (id >= 0)
                 ::msgctl(id, IPC_RMID, nullptr);
             return id >= 0;
         }},
        {"PosixMessageQueue", [] {
             const long fd = ::syscall(SYS_mq_open, "vorqa-policy-test", O_RDWR | O_CREAT, 0600, nullptr);
             if (fd >= 0)
                 ::syscall(SYS_mq_unlink, "vorqa-policy-test");
             return fd >= 0;
         }},
        {"SetAffinity", [] {
             cpu_set_t cpus;
             return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && ::sched_setaffinity(0, sizeof cpus, &cpus) == 0;
         }},
        {"Syslog", [] { return ::klogctl(10 /*SYSLOG_ACTION_SIZE_BUFFER*/, nullptr, 0) >= 0; }},
    };
}

class SeccompPolicy : public ::testing::TestWithParam<PolicyRow> {};

TEST_P(SeccompPolicy, RefusesWhatTheHostAllows)
{
    const std::vector<sock_filter> program = buildSeccompProgram();
    // 0: worked before and refused after; 1: the host refuses it already; 2: not refused.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!GetParam().call())
            ::_exit(1);
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || applySeccompProgram(program) != 0)
            ::_exit(3);
        errno = 0;
        ::_exit(!GetParam().call() && errno == EPERM ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 1)
        GTEST_SKIP() << "the host refuses " << GetParam().name << " already";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, SeccompPolicy, ::testing::ValuesIn(policyRows()),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace vorqa::sandbox::test
