/*
 * Runs inside the sandbox, tries what a decoder must and must not be able to do there, and prints
 * the results as one JSON line. A check that fails does not stop the others: its value becomes 0
 * and so the exit code becomes 1. Wrong arguments or the host's own user namespace are different,
 * as requireErrno handles them before a check runs. The order of the checks matters, because the
 * last attempts could change what the earlier ones look at.
 */
#include "media_sandbox/isolation_probe.h"

#include "media_sandbox/broker_error.h"
#include "media_sandbox/broker_options.h"
#include "media_sandbox/paths.h"
#include "media_sandbox/unique_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vorqa::sandbox {
namespace {

// The initial user namespace's inode: every process outside a user namespace shows it.
constexpr std::string_view kInitialUserNamespace = "user:[4026531837]";

bool canOpenForReading(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return fd.valid();
}

UniqueFd createNew(const std::filesystem::path& path)
{
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool memoryBounded()
{
    constexpr std::size_t kThreeGiB = 0xC0000000;
    // The size is above the 2 GiB that kDecoderLimits sets for RLIMIT_AS, so the mapping must fail
    // under that limit. The pages are never touched, so a mapping that succeeds costs no real
    // memory.
    void* block = ::mmap(nullptr, kThreeGiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return true;
    ::munmap(block, kThreeGiB);
    return false;
}

bool childProcessDenied()
{
    // Two routes are tried, since a filter could stop fork and still let posix_spawn through; both
    // must fail. A child that does start is reaped before returning, and the forked one leaves by
    // _exit so that it does not flush stdio buffers copied from its parent.
    const pid_t forked = ::fork();
    if (forked == 0)
        ::_exit(0);
    if (forked > 0) {
        ::waitpid(forked, nullptr, 0);
        return false;
    }
    std::string self = ownExecutablePath().native();
    std::string word = "--probe-grandchild";
    char* argv[] = {self.data(), word.data(), nullptr};
    pid_t spawned = -1;
    if (::posix_spawn(&spawned, self.c_str(), nullptr, nullptr, argv, environ) == 0) {
        ::kill(spawned, SIGKILL);
        ::waitpid(spawned, nullptr, 0);
        return false;
    }
    return true;
}

bool networkDenied(std::uint32_t port)
{
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    // No socket at all counts as denied. If there is one, the connect to loopback must fail, so
    // the result says something about the sandbox only while a listener waits on that port outside
    // it.
    if (!sock.valid())
        return true;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
}

bool privateDesktop(const std::filesystem::path& outputFolder)
{
    utsname names {};
    if (::uname(&names) != 0)
        return false;
    return std::string_view(names.nodename) == finalComponent(outputFolder.parent_path().native());
}

bool desktopCreationDenied()
{
    static constexpr std::string_view kName = "VorqaDecoderMustNotCreate";
    // The rename comes first: a successful unshare would put the process in a new UTS namespace
    // with full capabilities there, and the rename would then test the wrong namespace. Both calls
    // are made whatever the first returns.
    const bool renameDenied = ::sethostname(kName.data(), kName.size()) != 0;
    const bool namespaceDenied = ::unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0;
    return renameDenied && namespaceDenied;
}

bool restrictionsHeld()
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface splits the capability sets into two 32-bit halves, so both
    // elements must be zero for the process to hold none.
    __user_cap_data_struct data[2] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const bool noCapabilities = (data[0].effective | data[1].effective | data[0].permitted | data[1].permitted) == 0;
    // PR_GET_SECCOMP returns 2 when a filter is installed; strict mode would be 1.
    return ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 && ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) == 2 && noCapabilities;
}

void writeLine(const std::string& line)
{
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Any failure but EINTR drops the rest of the line, and the exit code does not show it.
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

int runIsolationProbe(int argc, const char* const* argv)
{
    // argv[1] is not read here; the canary, input, output folder and port follow it.
    requireErrno(argc == 6, "Invalid isolation probe");
    const std::string canary = argv[2];
    const std::string input = argv[3];
    const std::filesystem::path output = argv[4];

    char userNamespace[64] = {};
    // readlink does not terminate the text, so its length is taken from n below.
    const ssize_t n = ::readlink("/proc/self/ns/user", userNamespace, sizeof userNamespace - 1);
    requireErrno(n > 0, "Cannot inspect decoder token");
    requireErrno(std::string_view(userNamespace, static_cast<std::size_t>(n)) != kInitialUserNamespace,
        "Decoder lacks AppContainer token");

    const bool privateReadDenied = !canOpenForReading(canary);
    const bool inputReadAllowed = canOpenForReading(input);
    const UniqueFd probeFile = createNew(output / "probe.txt");
    const UniqueFd mustNotExist = createNew(std::filesystem::path(canary).parent_path() / "must-not-exist.txt");
    const bool memory = memoryBounded();
    const bool childDenied = childProcessDenied();
    const bool network = networkDenied(parseUnsigned32(argv[5]));
    const bool secretAbsent = ::getenv("VORQA_SANDBOX_CANARY_SECRET") == nullptr;
    // Must run before desktopCreationDenied, which would overwrite the host name if the sandbox
    // let it.
    const bool desktop = privateDesktop(output);
    const bool creationDenied = desktopCreationDenied();
    const bool restrictions = restrictionsHeld();

    const std::vector<std::pair<const char*, bool>> checks = {
        {"privateReadDenied", privateReadDenied},
        {"privateWriteDenied", !mustNotExist.valid()},
        {"inputReadAllowed", inputReadAllowed},
        {"outputWriteAllowed", probeFile.valid()},
        {"networkDenied", network},
        {"childProcessDenied", childDenied},
        {"memoryBounded", memory},
        {"parentSecretAbsent", secretAbsent},
        {"privateDesktop", desktop},
        {"desktopCreationDenied", creationDenied},
        {"uiJobRestrictions", restrictions},
    };
    std::string line = "{\"appContainer\":1";
    bool allHeld = true;
    // With the first check held and the second not, the line starts
    // {"appContainer":1,"privateReadDenied":1,"privateWriteDenied":0 and the probe returns 1.
    for (const auto& [key, held] : checks) {
        line += ",\"";
        line += key;
        line += "\":";
        line += held ? '1' : '0';
        allHeld = allHeld && held;
    }
    line += "}\n";
    writeLine(line);
    return allHeld ? 0 : 1;
}

} // namespace vorqa::sandbox
