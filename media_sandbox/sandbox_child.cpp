#include "media_sandbox/sandbox_child.h"

#include "media_sandbox/broker_error.h"
#include "media_sandbox/landlock.h"
#include "media_sandbox/limits.h"
#include "media_sandbox/privileges.h"
#include "media_sandbox/seccomp_policy.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorqa::sandbox {
namespace {

// One message, with a descriptor when `passFd` is one; returns 0 or an errno value.
int sendMessage(int controlFd, ChildMessage message, int passFd = -1, ChildFailure failure = {}, int error = 0)
{
    ChildStatus status {static_cast<std::int32_t>(message), static_cast<std::int32_t>(failure), error};
    iovec data {&status, sizeof status};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header {};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    if (passFd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &passFd, sizeof passFd);
    }
    ssize_t n;
    do
        n = ::sendmsg(controlFd, &header, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof status) ? 0 : (n < 0 ? errno : EIO);
}

[[noreturn]] void fail(const ChildPlan& plan, ChildFailure failure, int error)
{
    sendMessage(plan.controlFd, ChildMessage::Failed, -1, failure, error);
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

bool receiveChildMessage(int controlFd, ChildStatus& status, UniqueFd& passed)
{
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec data {&status, sizeof status};
    msghdr header {};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(controlFd, &header, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    requireErrno(n >= 0, childFailureMessage(ChildFailure::Isolation));
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
            passed.reset(fd);
        }
    }
    if (n == 0)
        return false;
    requireErrno(n == static_cast<ssize_t>(sizeof status) && !(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)),
        childFailureMessage(ChildFailure::Isolation), EPROTO);
    return true;
}

void runSandboxChild(const ChildPlan& plan)
{
    // (1) Die with the broker (the filter below keeps the signal armed). The broker sends its
    // go byte only once it has heard that the signal is set; a broker gone before that leaves
    // the socket at end of file.
    ::close(plan.brokerControlFd);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        fail(plan, ChildFailure::Isolation, errno);
    if (sendMessage(plan.controlFd, ChildMessage::Armed) != 0)
        ::_exit(125);
    char go = 0;
    ssize_t n;
    do
        n = ::recv(plan.controlFd, &go, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n != 1)
        ::_exit(125);

    // (2) Identity, and the pid namespace's bound on tasks while its capabilities still hold.
    require(plan, writeIdentityMap(plan.identity));
    if (plan.boundPidNamespace)
        require(plan, boundNamespaceTasks(), ChildFailure::Resources);
    // (3) The view; the output file system goes to the broker, and to Landlock.
    int outputFolder = -1;
    require(plan, buildRoot(*plan.mounts, outputFolder));
    require(plan, addOutputRule(plan.rulesetFd, outputFolder, plan.outputAccess));
    require(plan, sendMessage(plan.controlFd, ChildMessage::OutputFolder, outputFolder));
    ::close(outputFolder);
    // (4) The root.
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
    // (8) Only 0-2 reach the decoder (the control socket closes on execve, the ruleset below).
    if (::dup2(plan.stdinFd, 0) < 0 || ::dup2(plan.stdoutFd, 1) < 0 || ::dup2(plan.stderrFd, 2) < 0)
        fail(plan, ChildFailure::Isolation, errno);
    require(plan, closeAllBut(plan.controlFd, plan.rulesetFd));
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
