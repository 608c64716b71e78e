#include "media_sandbox/sandbox_child.h"

#include "media_sandbox/landlock.h"
#include "media_sandbox/limits.h"
#include "media_sandbox/privileges.h"
#include "media_sandbox/seccomp_policy.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vorqa::sandbox {
namespace {

[[noreturn]] void fail(const ChildPlan& plan, ChildFailure failure, int error)
{
    const ChildStatus status {static_cast<std::int32_t>(failure), error};
    [[maybe_unused]] const ssize_t n = ::write(plan.statusWrite, &status, sizeof status);
    ::_exit(125);
}

void require(const ChildPlan& plan, int error, ChildFailure failure = ChildFailure::Isolation)
{
    if (error != 0)
        fail(plan, failure, error);
}

int closeAllBut(int keepA, int keepB)
{
    int low = keepA < keepB ? keepA : keepB;
    int high = keepA < keepB ? keepB : keepA;
    unsigned from = 3;
    for (int keep : {low, high}) {
        if (keep < static_cast<int>(from))
            continue;
        if (static_cast<unsigned>(keep) > from && ::close_range(from, static_cast<unsigned>(keep) - 1, 0) != 0)
            return errno;
        from = static_cast<unsigned>(keep) + 1;
    }
    return ::close_range(from, ~0U, 0) == 0 ? 0 : errno;
}

int resetSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &action, nullptr);  // glibc's reserved signals refuse; they are default anyway
    }
    sigset_t empty;
    sigemptyset(&empty);
    return ::sigprocmask(SIG_SETMASK, &empty, nullptr) == 0 ? 0 : errno;
}

} // namespace

std::string_view childFailureMessage(ChildFailure failure)
{
    switch (failure) {
    case ChildFailure::Desktop:
        return "Cannot create private decoder desktop";
    case ChildFailure::Resources:
        return "Cannot bound decoder resources";
    case ChildFailure::Launch:
        return "Cannot launch isolated decoder";
    case ChildFailure::Isolation:
        break;
    }
    return "Cannot apply decoder isolation";
}

void runSandboxChild(const ChildPlan& plan)
{
    // (1) Die with the broker; a broker already gone leaves the go pipe at end of file.
    ::close(plan.goWrite);
    ::close(plan.statusRead);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        fail(plan, ChildFailure::Isolation, errno);
    char go = 0;
    ssize_t n;
    do
        n = ::read(plan.goRead, &go, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1)
        ::_exit(125);
    ::close(plan.goRead);

    // (2) Identity, (3) the view, (4) the root.
    require(plan, writeIdentityMap(plan.identity));
    require(plan, buildRoot(*plan.mounts));
    require(plan, enterRoot());
    // (5) The host name stands for the private desktop.
    if (::sethostname(plan.hostname.data(), plan.hostname.size()) != 0)
        fail(plan, ChildFailure::Desktop, errno);
    // (6) Working folder, own session, private files.
    if (::chdir(plan.workingFolder.c_str()) != 0 || ::setsid() < 0)
        fail(plan, ChildFailure::Isolation, errno);
    ::umask(077);
    // (7) Limits and CPUs.
    require(plan, applyResourceLimits(plan.cpus), ChildFailure::Resources);
    // (8) Only 0-2 reach the decoder (the status pipe closes on execve, the ruleset below).
    if (::dup2(plan.stdinFd, 0) < 0 || ::dup2(plan.stdoutFd, 1) < 0 || ::dup2(plan.stderrFd, 2) < 0)
        fail(plan, ChildFailure::Isolation, errno);
    require(plan, closeAllBut(plan.statusWrite, plan.rulesetFd));
    // (9) The broker ignores SIGPIPE; the decoder starts with every signal at its default.
    require(plan, resetSignals());
    // (10) No rights, no gains, then the filters.
    require(plan, dropPrivileges(plan.lastCap));
    require(plan, restrictSelf(plan.rulesetFd));
    require(plan, applySeccompProgram(*plan.seccomp));
    // (11)
    ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    fail(plan, ChildFailure::Launch, errno);
}

} // namespace vorqa::sandbox
