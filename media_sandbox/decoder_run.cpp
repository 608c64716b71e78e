#include "media_sandbox/decoder_run.h"

#include "media_sandbox/broker_error.h"
#include "media_sandbox/landlock.h"
#include "media_sandbox/limits.h"
#include "media_sandbox/mounts.h"
#include "media_sandbox/output_collection.h"
#include "media_sandbox/output_scan.h"
#include "media_sandbox/privileges.h"
#include "media_sandbox/relay.h"
#include "media_sandbox/sandbox_child.h"
#include "media_sandbox/seccomp_policy.h"
#include "media_sandbox/staging.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace vorqa::sandbox {
namespace {

constexpr int kTimedOut = 124;
constexpr int kBrokerFailure = 125;
constexpr int kOutputOverflow = 126;
constexpr int kOutputFolderViolation = 127;

struct Pipe {
    UniqueFd read, write;
};

Pipe makePipe(const char* message)
{
    int fds[2];
    requireErrno(::pipe2(fds, O_CLOEXEC) == 0, message);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The decoder from clone to reaping, and the relays: whatever way the run ends, the decoder is
// killed before the relays are joined (a joinable thread at unwinding ends the program), then
// reaped.
class DecoderProcess {
public:
    DecoderProcess() = default;
    DecoderProcess(const DecoderProcess&) = delete;
    ~DecoderProcess()
    {
        kill();
        join();
        reap();
    }

    UniqueFd pidfd;
    std::thread relays[2];

    void kill() const
    {
        if (pidfd.valid() && !reaped_)
            ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
    }

    void join()
    {
        for (auto& relay : relays) {
            if (relay.joinable())
                relay.join();
        }
    }

    // The exit code: its status, 128 + the signal that ended it, or 125 when unreadable.
    int reap()
    {
        if (!pidfd.valid() || reaped_)
            return code_;
        siginfo_t info {};
        int rc;
        do
            rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info, WEXITED);
        while (rc != 0 && errno == EINTR);
        reaped_ = true;
        if (rc == 0 && info.si_code == CLD_EXITED)
            code_ = info.si_status;
        else if (rc == 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED))
            code_ = 128 + info.si_status;
        return code_;
    }

    // Waits up to `ms` for the end: 1 when it ended, 0 when not yet (or interrupted), -1 when the wait failed.
    int waitForEnd(int ms) const
    {
        pollfd fd {pidfd.get(), POLLIN, 0};
        const int rc = ::poll(&fd, 1, ms);
        if (rc < 0)
            return errno == EINTR ? 0 : -1;
        return rc > 0 ? 1 : 0;
    }

private:
    bool reaped_ = false;
    int code_ = kBrokerFailure;
};

std::vector<std::string> decoderEnvironment(const Workspace& workspace)
{
    const std::string output = workspace.output.native();
    // Sorted; nothing of the broker's own environment, and no user folder.
    return {
        "HOME=" + output,
        "LANG=C",
        "LD_LIBRARY_PATH=" + workspace.bin.native(),
        // Per-CPU worker threads would each reserve stacks against the address-space limit.
        "OMP_NUM_THREADS=2",
        "PATH=" + workspace.bin.native() + ":/usr/bin:/bin",
        "TEMP=" + output,
        "TMP=" + output,
        "TMPDIR=" + output,
    };
}

// The child from clone to execve: lets it go on once its death signal is armed, takes the output
// file system it mounted, and turns its failure into the broker's. Returns the output folder.
UniqueFd superviseLaunch(int controlFd, DecoderProcess& decoder)
{
    constexpr auto kLaunch = ChildFailure::Launch;
    ChildStatus status;
    UniqueFd outputFolder;
    auto failed = [&](const ChildStatus& got) {
        decoder.reap();
        failErrno(childFailureMessage(static_cast<ChildFailure>(got.failure)), got.error);
    };
    const bool armed = receiveChildMessage(controlFd, status, outputFolder);
    if (armed && status.message == static_cast<std::int32_t>(ChildMessage::Failed))
        failed(status);
    if (!armed || status.message != static_cast<std::int32_t>(ChildMessage::Armed)) {
        decoder.kill();
        decoder.reap();
        failErrno(childFailureMessage(kLaunch), ECHILD);
    }
    const char go = 1;
    requireErrno(::send(controlFd, &go, 1, MSG_NOSIGNAL) == 1, childFailureMessage(kLaunch));
    while (receiveChildMessage(controlFd, status, outputFolder)) {
        if (status.message == static_cast<std::int32_t>(ChildMessage::Failed))
            failed(status);
    }
    // End of file: execve happened, unless the child died on the way (killed from outside).
    if (!outputFolder.valid()) {
        decoder.kill();
        decoder.reap();
        failErrno(childFailureMessage(kLaunch), ECHILD);
    }
    return outputFolder;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

int runIsolatedDecoder(const BrokerOptions& options)
{
    // How busy each CPU is over the staging below decides which two the decoder gets.
    const CpuTickTable ticksBefore = readCpuTicks();
    const Workspace workspace = prepareWorkspace(options.workspace);
    StagedRun staged = stageRun(options, workspace);
    if (options.probe) {
        requireErrno(options.decoderArgs.size() == 2, "Probe needs private canary and network port");
        staged.arguments = {"--probe-child", options.decoderArgs[0], (workspace.input / "media-0.txt").native(),
            workspace.output.native(), options.decoderArgs[1]};
    }

    Pipe output = makePipe("Cannot create private decoder pipes");
    Pipe error = makePipe("Cannot create private decoder pipes");
    UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    requireErrno(devNull.valid(), "Cannot close decoder input");
    int control[2];
    requireErrno(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) == 0, "Cannot create private decoder pipes");
    UniqueFd brokerControl(control[0]), childControl(control[1]);

    const MountPlan mounts = planMounts(workspace);
    const int abi = landlockAbi();
    const UniqueFd ruleset = buildLandlockRuleset(abi, landlockPolicy(workspace, resolvedLoaderPath()));
    const std::vector<sock_filter> seccomp = buildSeccompProgram();

    std::vector<std::string> argv{staged.program.native()};
    argv.insert(argv.end(), staged.arguments.begin(), staged.arguments.end());
    std::vector<std::string> envp = decoderEnvironment(workspace);

    ChildPlan plan;
    plan.controlFd = childControl.get();
    plan.brokerControlFd = brokerControl.get();
    plan.stdinFd = devNull.get();
    plan.stdoutFd = output.write.get();
    plan.stderrFd = error.write.get();
    plan.rulesetFd = ruleset.get();
    plan.outputAccess = landlockOutputAccess(abi);
    plan.boundPidNamespace = pidNamespaceHasOwnPidMax();
    plan.lastCap = lastCapability();
    plan.cpus = decoderCpuSet(ticksBefore);
    plan.identity = identityMapFor(::getuid(), ::getgid());
    plan.mounts = &mounts;
    plan.hostname = std::string(checkedWorkspaceName(workspace.root.native()));
    plan.workingFolder = workspace.output.native();
    plan.seccomp = &seccomp;
    plan.program = staged.program.native();
    plan.argv = pointersTo(argv);
    plan.envp = pointersTo(envp);

    RelayBudget budget;  // outlives the relays: the decoder's owner joins them first
    DecoderProcess decoder;
    const pid_t pid = cloneIntoNamespaces(decoder.pidfd);
    if (pid == 0)
        runSandboxChild(plan);
    requireErrno(pid > 0, "Cannot create isolated decoder identity");

    // The decoder holds the only write ends of its pipes from here on.
    output.write.reset();
    error.write.reset();
    childControl.reset();
    const UniqueFd outputFolder = superviseLaunch(brokerControl.get(), decoder);
    brokerControl.reset();

    decoder.relays[0] = std::thread(relayOutput, output.read.get(), STDOUT_FILENO, std::ref(budget), decoder.pidfd.get());
    decoder.relays[1] = std::thread(relayOutput, error.read.get(), STDERR_FILENO, std::ref(budget), decoder.pidfd.get());

    const auto start = std::chrono::steady_clock::now();
    bool violation = false;
    bool endedByItself = false;
    for (;;) {
        const int ended = decoder.waitForEnd(25);
        if (ended == 1) {
            endedByItself = true;
            break;
        }
        if (ended < 0)
            break;
        if (outputFolderViolated(outputFolder.get())) {
            violation = true;
            break;
        }
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(options.timeoutMs))
            break;
    }
    if (!endedByItself)
        decoder.kill();
    decoder.waitForEnd(5000);
    decoder.kill();
    decoder.join();
    const int code = decoder.reap();

    if (budget.overflow.load())
        return kOutputOverflow;
    if (violation)
        return kOutputFolderViolation;
    if (!endedByItself)
        return kTimedOut;
    if (code != 0)
        return code;
    collectOutputs(outputFolder.get(), staged, options.outputs);
    return 0;
}

} // namespace vorqa::sandbox
