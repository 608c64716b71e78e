/*
 * Gives tests a throwaway install tree and workspace, and runs the broker there as a chosen user.
 * SandboxRun ties this together: its constructor builds the tree in a TempDir, a test adds
 * fixtures, handOver changes the owner, and run or start launches the installed copy through
 * RunningProcess. The order matters, because files added after handOver still belong to the
 * invoking user. brokerVariants supplies the builds and users to repeat a test with, and
 * sandboxAvailable tells whether the kernel permits the namespaces at all.
 */
#include "media_sandbox/testing/broker_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vorqa::sandbox::test {
namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix)
{
    // mkdtemp overwrites the six X characters in place, so the string must be writable and holds
    // the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).native();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// A test may leave folders without access rights, which would stop remove_all. Errors go to ec
// because a destructor must not throw.
TempDir::~TempDir()
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows links, so a link to a folder is skipped; otherwise a folder outside the
        // tree could change. A folder is made accessible before the iterator steps into it.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushed explicitly because an error found when the destructor closes the stream would go
    // unnoticed.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.native());
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // Empty lines are kept: "a\n\nb" gives "a" and "", and the unfinished "b" is dropped.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.native());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The permission bits come along with the contents, so a copied broker stays executable.
void copyFile(const fs::path& from, const fs::path& to)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::vector<RunAs> runAsUsers()
{
    std::vector<RunAs> users{{"self", std::nullopt}};
    // Only root can switch to another uid, so other users get the single "self" entry.
    if (::getuid() == 0)
        users.push_back({"nobody", uid_t(65534)});
    return users;
}

void giveTo(const fs::path& root, const RunAs& user)
{
    if (!user.uid)
        return;
    // The root is changed separately because the iterator yields just what lies below it. lchown
    // changes a link itself, not the file it points to.
    const uid_t uid = *user.uid;
    ::lchown(root.c_str(), uid, uid);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        ::lchown(it->path().c_str(), uid, uid);
}

InstallTree makeInstallTree(const fs::path& root, const std::optional<fs::path>& ffmpegFrom,
    const std::optional<fs::path>& dcrawEmuFrom, const fs::path& brokerFrom)
{
    InstallTree tree{root};
    fs::create_directories(root / "native_tools/ffmpeg");
    fs::create_directories(root / "native_tools/libraw");
    copyFile(brokerFrom, tree.broker());
    if (ffmpegFrom)
        copyFile(*ffmpegFrom, tree.ffmpeg());
    else
        writeFile(tree.ffmpeg(), "candidate ffmpeg\n");
    if (dcrawEmuFrom)
        copyFile(*dcrawEmuFrom, tree.dcrawEmu());
    else
        writeFile(tree.dcrawEmu(), "candidate dcraw_emu\n");
    // Set for both kinds of candidate, since the text files from writeFile start without execute
    // bits.
    fs::permissions(tree.ffmpeg(), fs::perms(0755));
    fs::permissions(tree.dcrawEmu(), fs::perms(0755));
    return tree;
}

// Prepares the argument and environment arrays before fork, so the child makes plain system calls
// and allocates nothing. The pointers refer into full and envCopy, which must not change after
// they are collected.
RunningProcess::RunningProcess(const std::vector<std::string>& argv, const RunOptions& options)
{
    std::vector<std::string> full;
    if (options.uid) {
        const std::string id = std::to_string(*options.uid);
        // setpriv changes uid and gid, drops the supplementary groups and then executes the
        // program in the same process, so pid_ is still the program's pid.
        full = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    }
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& a : full)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envCopy = options.env;
    std::vector<char*> envp;
    for (auto& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    // The close-on-exec flag is not inherited by the dup2 copies: the program keeps streams 0 to 2
    // and loses the original pipe ends. A stray write end would keep wait from seeing the end of
    // the output.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Standard input is empty, so a program that reads it gets end of file instead of waiting
        // for the terminal.
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // 99 means the working folder could not be entered, and 98 below that execve failed; _exit
        // avoids running the parent's exit handlers in the child. execve searches no PATH, so
        // argv[0] has to be a path.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
            ::_exit(99);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(98);
    }
    ::close(out[1]);
    ::close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

RunningProcess::~RunningProcess()
{
    // Covers a test that leaves before calling wait. waitpid follows the kill so that no zombie
    // remains.
    if (!waited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        ::close(outFd_);
    if (errFd_ >= 0)
        ::close(errFd_);
}

// Reads both pipes together, because a program blocked on a full stderr pipe would never finish
// its stdout. To be called once per process: afterwards both descriptors are closed and the child
// is reaped, so a second call would have no status to report.
ProcessResult RunningProcess::wait(std::chrono::milliseconds limit)
{
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    char buffer[65536];
    // Ends when both streams are closed, not at the kill, so output still in the pipes is
    // collected. poll ignores a descriptor of -1, which lets one stream finish before the other.
    while (outFd_ >= 0 || errFd_ >= 0) {
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !killed) {
            ::kill(pid_, SIGKILL);
            killed = true;
        }
        // Waits for at most the time left, with a minimum of 1 ms. An interrupted poll leaves
        // revents at 0, so the round reads nothing and the loop tries again.
        if (::poll(fds, 2, killed ? 1000 : static_cast<int>(std::max<long>(1, left.count()))) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? outFd_ : errFd_;
            // A hang-up can arrive with data still buffered, so the pipe is read until read
            // returns 0.
            if (fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR) {
                    ::close(fd);
                    fd = -1;
                }
            }
        }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // From here the pid may be reused, and the destructor must not signal it.
    waited_ = true;
    // A program that exits with 3 gives 3; one ended by SIGKILL, signal 9, gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (killed)
        result.err += "\n[test: killed at its time limit]";
    return result;
}

// Applies options.limit; the RunningProcess constructor does not look at it, so a process made
// directly is limited by the argument to wait.
ProcessResult runProcess(const std::vector<std::string>& argv, const RunOptions& options)
{
    RunningProcess process(argv, options);
    return process.wait(options.limit);
}

// Polls 200 times, 25 ms apart, which makes 5 s. The children file belongs to one thread, here the
// main one, whose id equals the pid; a missing or empty file just leads to another try.
pid_t decoderOf(pid_t broker)
{
    for (int i = 0; i < 200; ++i) {
        std::ifstream in("/proc/" + std::to_string(broker) + "/task/" + std::to_string(broker) + "/children");
        pid_t child = 0;
        if (in >> child && child > 0)
            return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return 0;
}

// The state letter follows the command name, which may itself contain spaces and parentheses, so
// the last ')' is sought: in "77 (a) b) Z 1" the letter two places after it is Z.
bool processGone(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

// Escapes the message so that its characters match literally: "a.b" becomes "a\.b". The errno
// suffix is optional, as in " (errno 13)", and the line break is required.
std::string errorLinePattern(const std::string& message)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return "^Isolated media processing failed: " + std::regex_replace(message, special, R"(\$&)")
        + R"(( \(errno [0-9]+\))?)" + "\n$";
}

bool sandboxAvailable(const RunAs& user)
{
    // Cached by user name, so the trial runs once per user in a test process.
    static std::map<std::string, bool> known;
    if (const auto it = known.find(user.name); it != known.end())
        return it->second;
    RunOptions options;
    options.uid = user.uid;
    options.limit = std::chrono::milliseconds(10000);
    // Asks for user, mount, PID, network, IPC, UTS and cgroup namespaces in one go, so a single
    // refusal makes the result false. --fork is needed because a new PID namespace takes effect
    // for children.
    const auto result = runProcess({"/usr/bin/unshare", "-U", "-r", "-m", "-p", "-n", "-i", "-u", "-C", "--fork", "/bin/true"}, options);
    return known[user.name] = result.exitCode == 0;
}

bool sandboxRequired()
{
    const char* value = ::getenv("VORQA_REQUIRE_SANDBOX");
    // Just the exact value "1" counts; "true", an empty value or an unset variable gives false.
    return value && std::strcmp(value, "1") == 0;
}

// GoogleTest finds this by argument type and prints a parameter as, for example,
// "landlock2_nobody".
void PrintTo(const BrokerVariant& variant, std::ostream* os)
{
    *os << variant.name << "_" << variant.user.name;
}

// With capped, a user gets five entries, the native broker and caps 0 to 3, so root gets ten. The
// capped builds are expected beside the native one.
std::vector<BrokerVariant> brokerVariants(bool capped)
{
    std::vector<BrokerVariant> variants;
    for (const RunAs& user : runAsUsers()) {
        variants.push_back({"native", VORQA_BROKER_PATH, user});
        if (!capped)
            continue;
        for (int cap = 0; cap <= 3; ++cap) {
            const std::string name = "landlock" + std::to_string(cap);
            variants.push_back({name, fs::path(VORQA_BROKER_PATH).parent_path() / ("vorqa_media_sandbox_" + name), user});
        }
    }
    return variants;
}

// Members are initialised in the order the class declares them, so dir must stay ahead of tree and
// workspace, which are built from its path.
SandboxRun::SandboxRun(const BrokerVariant& v, const std::optional<fs::path>& ffmpegFrom,
    const std::optional<fs::path>& dcrawEmuFrom)
    : variant(v)
    , tree(makeInstallTree(dir / "tree", ffmpegFrom, dcrawEmuFrom, v.broker))
    , workspace(dir / "work/vorqa-media-run")
{
    fs::create_directories(workspace);
}

void SandboxRun::handOver() const
{
    // Starts at the temporary folder itself: mkdtemp gives it mode 0700, and another user could
    // not pass through it otherwise.
    giveTo(dir.path(), variant.user);
}

static RunOptions brokerRunOptions(const SandboxRun& run, const std::vector<std::string>& extraEnv)
{
    RunOptions options;
    options.env = {"PATH=/usr/bin:/bin", "LANG=C", "LC_ALL=C"};
    // Appended, not merged: an extra LANG entry would stand beside the one above instead of
    // replacing it.
    options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
    options.uid = run.variant.user.uid;
    options.cwd = run.dir.path();
    return options;
}

ProcessResult SandboxRun::run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
    std::chrono::milliseconds limit) const
{
    // Runs the copy inside the install tree, not variant.broker, so the candidates below
    // native_tools belong to the broker that runs.
    std::vector<std::string> argv{tree.broker()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options = brokerRunOptions(*this, extraEnv);
    options.limit = limit;
    return runProcess(argv, options);
}

// Returns while the broker is still running, so a test can watch or signal it; the caller then
// waits, or lets the destructor kill it.
std::unique_ptr<RunningProcess> SandboxRun::start(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{tree.broker()};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<RunningProcess>(argv, brokerRunOptions(*this, {}));
}

std::vector<std::string> SandboxRun::ffmpegArgs(const std::vector<std::string>& more) const
{
    std::vector<std::string> args{"--workspace", workspace.native(), "--tool", tree.ffmpeg().native()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

} // namespace vorqa::sandbox::test
