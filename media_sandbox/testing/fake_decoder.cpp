// A stand-in decoder for the broker's tests: runs the operations of its argument list in order.
//   out N | err N            write N bytes to stdout / stderr
//   files N                  create N small files f0..f<N-1> in the working folder
//   sparse PATH SIZE         a file of SIZE apparent bytes
//   write PATH N             a file of N bytes
//   sleep MS | exit CODE | crash (a null write: pid 1 ignores raise)
//   argv | env | limits      print the arguments (and stop) / environment / limits, one a line
//   threads N                start up to N threads that wait until the end; print
//                            "threads=<started> <errno name, or ok>"
//   try OP [ARG]             attempt OP, print "OP=ok" or "OP=<errno name>"; the fills (memfd,
//                            sysv, tmpfile, fallocate, fill: ARG bytes) keep what they got
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/klog.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Writes straight to the descriptor with no stdio buffer, so text sent before a later crash or
// exit is not lost. The loop is needed because write may take fewer bytes than offered; an error
// or a zero-byte write drops the rest, and callers get no report.
void writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Sends the count in chunks of up to 65536 bytes: 150000 goes out as 65536, 65536 and 18928. The
// count falls by the chunk size whatever writeAll delivered, so the loop ends even when the output
// is closed.
void writeBytes(int fd, long long count)
{
    const std::string chunk(65536, 'x');
    while (count > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(count, static_cast<long long>(chunk.size())));
        writeAll(fd, chunk.substr(0, n));
        count -= static_cast<long long>(n);
    }
}

// Returns 0 or the first write's errno.
int fillFile(int fd, long long size)
{
    const std::string chunk(1 << 20, 'x');
    while (size > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(size, static_cast<long long>(chunk.size())));
        // Unlike writeBytes, this subtracts just what the kernel accepted. A short write at a
        // limit therefore leads to one more round, whose failure supplies the errno to report.
        const ssize_t w = ::write(fd, chunk.data(), n);
        if (w < 0)
            return errno;
        // A zero-byte write would leave the size unchanged and the loop running for ever, so it
        // counts as an error.
        if (w == 0)
            return EIO;
        size -= w;
    }
    return 0;
}

void* waitForever(void*)
{
    // pause returns once a signal handler has run; the loop puts the thread back to sleep.
    for (;;)
        ::pause();
}

// Threads on small stacks (the address-space limit is not what should stop them).
std::string startThreads(int count)
{
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, 65536);
    int started = 0;
    int err = 0;
    // pthread_create returns its error number instead of setting errno, so the result itself is
    // kept. The counter moves on after a success: if the fourth creation fails with EAGAIN, the
    // text is "threads=3 EAGAIN".
    for (; started < count; ++started) {
        pthread_t thread;
        if ((err = ::pthread_create(&thread, &attr, waitForever, nullptr)) != 0)
            break;
        ::pthread_detach(thread);
    }
    return "threads=" + std::to_string(started) + " " + (err == 0 ? std::string("ok") : std::string(strerrorname_np(err)));
}

// Returns 0 or errno.
int attempt(const std::string& op, const std::string& arg)
{
    // Text that does not start with a digit gives 0 instead of reaching stoll, which would throw
    // on a path: "4096" gives 4096, "f0" gives 0.
    const long long size = arg.empty() || !std::isdigit(static_cast<unsigned char>(arg[0])) ? 0 : std::stoll(arg);
    if (op == "pdeathsig")
        return ::prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0) == 0 ? 0 : errno;
    // The descriptor stays open on purpose of the fill: the pages of a memfd live as long as
    // something refers to it, so they stay in use while later operations run.
    if (op == "memfd") {
        const int fd = ::memfd_create("fill", 0);
        return fd < 0 ? errno : fillFile(fd, size);
    }
    if (op == "sysv") {
        // In segments that each fit the address space, detached once filled: what stays is
        // outside it.
        constexpr long long kSegment = 268435456;
        // A size of 600000000 becomes segments of 268435456, 268435456 and 63129088 bytes; the
        // last subtraction takes the remainder below zero and ends the loop.
        for (long long left = size; left > 0; left -= kSegment) {
            const std::size_t n = static_cast<std::size_t>(std::min(left, kSegment));
            const int id = ::shmget(IPC_PRIVATE, n, IPC_CREAT | 0600);
            if (id < 0)
                return errno;
            void* at = ::shmat(id, nullptr, 0);
            if (at == reinterpret_cast<void*>(-1))
                return errno;
            // Creating a segment does not yet back it with memory; touching its pages does.
            std::memset(at, 'x', n);
            ::shmdt(at);
        }
        return 0;
    }
    if (op == "msgget")
        return ::msgget(IPC_PRIVATE, IPC_CREAT | 0600) >= 0 ? 0 : errno;
    // The raw call takes the queue name without the leading slash that the library function
    // requires.
    if (op == "mq_open")
        return ::syscall(SYS_mq_open, "vorqa", O_RDWR | O_CREAT, 0600, nullptr) >= 0 ? 0 : errno;
    if (op == "shm_open")
        return ::shm_open("/vorqa", O_RDWR | O_CREAT, 0600) >= 0 ? 0 : errno;
    if (op == "tmpfile") {
        // O_TMPFILE makes a file with no name in the working folder, so a listing of the folder
        // does not show the space it takes. The open descriptor keeps that space in use.
        const int fd = ::open(".", O_TMPFILE | O_WRONLY, 0600);
        return fd < 0 ? errno : fillFile(fd, size);
    }
    if (op == "fallocate") {
        const int fd = ::open("reserved", O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return errno;
        // KEEP_SIZE reserves blocks while the file's length stays 0, so a check of apparent sizes
        // misses them. A size of 0 is refused with EINVAL.
        return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0 ? 0 : errno;
    }
    if (op == "fill") {
        const int fd = ::open("plain", O_WRONLY | O_CREAT | O_EXCL, 0600);
        return fd < 0 ? errno : fillFile(fd, size);
    }
    if (op == "setaffinity") {
        cpu_set_t all;
        CPU_ZERO(&all);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &all);
        // The kernel narrows the requested mask to the CPUs the process may use, so success does
        // not mean that each one was granted. A following `limits` prints the resulting count.
        return ::sched_setaffinity(0, sizeof all, &all) == 0 ? 0 : errno;
    }
    if (op == "syslog")
        return ::klogctl(10 /*SYSLOG_ACTION_SIZE_BUFFER*/, nullptr, 0) >= 0 ? 0 : errno;
    if (op == "socket") {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        return fd >= 0 ? 0 : errno;
    }
    if (op == "connect") {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return errno;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        // The argument must be a port number: stoi throws on empty or non-numeric text.
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(arg)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    }
    if (op == "fork") {
        const pid_t pid = ::fork();
        // The child must leave here, or it would return "ok" too and run the remaining operations
        // a second time.
        if (pid == 0)
            ::_exit(0);
        return pid > 0 ? 0 : errno;
    }
    if (op == "spawn") {
        pid_t pid;
        char* argv[] = {const_cast<char*>("/usr/bin/true"), nullptr};
        // posix_spawn returns the error number itself, so errno is not consulted.
        return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
    }
    if (op == "unshare")
        return ::unshare(CLONE_NEWUSER) == 0 ? 0 : errno;
    if (op == "mount")
        return ::mount("tmpfs", ".", "tmpfs", 0, nullptr) == 0 ? 0 : errno;
    if (op == "ptrace")
        return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : errno;
    if (op == "sethostname")
        return ::sethostname("x", 1) == 0 ? 0 : errno;
    if (op == "chmod")
        return ::chmod(arg.c_str(), 0) == 0 ? 0 : errno;
    if (op == "fchmodat2")
        return ::syscall(452, AT_FDCWD, arg.c_str(), 0, 0) == 0 ? 0 : errno;
    // Sets the caller's own user and group, which the owner of a file may do without privilege.
    if (op == "chown")
        return ::chown(arg.c_str(), ::getuid(), ::getgid()) == 0 ? 0 : errno;
    if (op == "setxattr")
        return ::setxattr(arg.c_str(), "user.x", "1", 1, 0) == 0 ? 0 : errno;
    if (op == "read") {
        const int fd = ::open(arg.c_str(), O_RDONLY);
        return fd >= 0 ? 0 : errno;
    }
    // O_EXCL makes an existing path fail with EEXIST. Unlike the top-level `write`, this truncates
    // nothing and writes no bytes.
    if (op == "write") {
        const int fd = ::open(arg.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        return fd >= 0 ? 0 : errno;
    }
    if (op == "exec") {
        char* argv[] = {const_cast<char*>(arg.c_str()), nullptr};
        ::execve(arg.c_str(), argv, environ);
        // Reached only when execve failed. On success the new program replaces this one, so no
        // "exec=ok" is printed and the remaining operations do not run.
        return errno;
    }
    if (op == "mkdir")
        return ::mkdir(arg.c_str(), 0700) == 0 ? 0 : errno;
    if (op == "symlink")
        return ::symlink("/", arg.c_str()) == 0 ? 0 : errno;
    if (op == "mkfifo")
        return ::mkfifo(arg.c_str(), 0600) == 0 ? 0 : errno;
    // An unknown name is reported as ENOSYS, the same answer as for a system call the kernel does
    // not have.
    return ENOSYS;
}

// Must agree with the operations in attempt that read their argument. If one is left out here, its
// argument stays in the list and main runs it as the next operation, usually ending with 91; a
// name listed without need swallows the operation after it.
bool takesArgument(const std::string& op)
{
    for (const char* name : {"connect", "chmod", "fchmodat2", "chown", "setxattr", "read", "write", "exec", "mkdir",
             "symlink", "mkfifo", "memfd", "sysv", "tmpfile", "fallocate", "fill"}) {
        if (op == name)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> ops(argv + 1, argv + argc);
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const std::string& op = ops[i];
        // Moves the loop's own index, so a consumed argument is not run as an operation. Past the
        // end it gives an empty string, on which stoi and stoll throw. `op` still refers to the
        // operation's name afterwards, since the list is not changed.
        auto next = [&]() -> std::string { return i + 1 < ops.size() ? ops[++i] : std::string(); };
        if (op == "out" || op == "err") {
            writeBytes(op == "out" ? 1 : 2, std::stoll(next()));
        } else if (op == "files") {
            const int count = std::stoi(next());
            for (int f = 0; f < count; ++f) {
                // A file that cannot be created is skipped and the loop goes on. Closing each one
                // keeps a large count from running into the limit on open descriptors.
                const int fd = ::open(("f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (fd >= 0)
                    ::close(fd);
            }
        } else if (op == "sparse" || op == "write") {
            // Path and size are taken in separate statements because their order in the list
            // matters.
            const std::string path = next();
            const long long size = std::stoll(next());
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // 90 means the file could not be opened, 91 an unknown operation; an `exit` with
            // either code looks the same to the caller.
            if (fd < 0)
                return 90;
            if (op == "sparse")
                ::ftruncate(fd, size);
            else
                writeBytes(fd, size);
            ::close(fd);
        } else if (op == "sleep") {
            ::usleep(static_cast<useconds_t>(std::stoll(next()) * 1000));
        } else if (op == "exit") {
            return std::stoi(next());
        } else if (op == "crash") {
            *static_cast<volatile int*>(nullptr) = 1;
        } else if (op == "argv") {
            // Starts at 0, so the program name and the word "argv" itself are printed too.
            for (int a = 0; a < argc; ++a)
                writeAll(1, std::string(argv[a]) + "\n");
            return 0;  // the rest are the arguments under test
        } else if (op == "env") {
            for (char** e = environ; *e; ++e)
                writeAll(1, std::string(*e) + "\n");
        } else if (op == "limits") {
            for (const int resource : {RLIMIT_CPU, RLIMIT_AS, RLIMIT_CORE}) {
                rlimit limit {};
                ::getrlimit(static_cast<__rlimit_resource>(resource), &limit);
                // Soft limit, then hard limit. On 64-bit Linux an unlimited value prints as
                // 18446744073709551615.
                writeAll(1, std::to_string(limit.rlim_cur) + "/" + std::to_string(limit.rlim_max) + "\n");
            }
            cpu_set_t cpus;
            CPU_ZERO(&cpus);
            ::sched_getaffinity(0, sizeof cpus, &cpus);
            writeAll(1, "cpus=" + std::to_string(CPU_COUNT(&cpus)) + "\n");
        } else if (op == "threads") {
            writeAll(1, startThreads(std::stoi(next())) + "\n");
        } else if (op == "try") {
            const std::string what = next();
            // The operation's name decides whether another word is consumed, so it has to be read
            // first.
            const std::string arg = takesArgument(what) ? next() : std::string();
            const int err = attempt(what, arg);
            writeAll(1, what + "=" + (err == 0 ? std::string("ok") : std::string(strerrorname_np(err))) + "\n");
        } else {
            return 91;
        }
    }
    return 0;
}
