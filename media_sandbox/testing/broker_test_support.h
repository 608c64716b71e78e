#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace vorqa::sandbox::test {

// A private folder (mkdtemp, 0700) removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vorqa-broker-test-");
    TempDir(TempDir&&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);
// The text's lines, each without its line break (a last line without one is dropped).
std::vector<std::string> lines(const std::string& text);
std::string readFile(const std::filesystem::path& path);
void copyFile(const std::filesystem::path& from, const std::filesystem::path& to);

// The user a test runs the broker as: the invoking one, or nobody (65534) when the tests run
// as root.
struct RunAs {
    std::string name;
    std::optional<uid_t> uid;  // empty: the invoking user
};
std::vector<RunAs> runAsUsers();
// Hands a tree to the user (recursively); nothing for the invoking user.
void giveTo(const std::filesystem::path& root, const RunAs& user);

// A broker install tree: <root>/vorqa_media_sandbox (a copy of the built broker) and the two
// candidates below <root>/native_tools.
struct InstallTree {
    std::filesystem::path root;
    std::filesystem::path broker() const { return root / "vorqa_media_sandbox"; }
    std::filesystem::path ffmpeg() const { return root / "native_tools/ffmpeg/ffmpeg"; }
    std::filesystem::path dcrawEmu() const { return root / "native_tools/libraw/dcraw_emu"; }
};
// Candidates default to small script-like files; pass programs to run real ones.
InstallTree makeInstallTree(const std::filesystem::path& root,
    const std::optional<std::filesystem::path>& ffmpegFrom = std::nullopt,
    const std::optional<std::filesystem::path>& dcrawEmuFrom = std::nullopt,
    const std::filesystem::path& brokerFrom = VORQA_BROKER_PATH);

struct ProcessResult {
    int exitCode = -1;  // 128 + signal when signalled
    std::string out, err;
};

struct RunOptions {
    std::filesystem::path cwd;
    std::vector<std::string> env;  // exactly this environment
    std::optional<uid_t> uid;      // run through setpriv as this uid and gid
    std::chrono::milliseconds limit{60000};
};

// Runs a program to its end, collecting both streams; kills it past the limit (the test fails).
ProcessResult runProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// A running process whose output is collected when it is waited for.
class RunningProcess {
public:
    RunningProcess(const std::vector<std::string>& argv, const RunOptions& options = {});
    RunningProcess(RunningProcess&&) = delete;
    ~RunningProcess();
    pid_t pid() const { return pid_; }
    ProcessResult wait(std::chrono::milliseconds limit = std::chrono::milliseconds(60000));

private:
    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    bool waited_ = false;
};

// The decoder of a running broker (its child), once it is there; 0 after 5 s without one.
pid_t decoderOf(pid_t broker);
// Whether the process has ended (gone, or a zombie).
bool processGone(pid_t pid);

// The error line's shape, for EXPECT_THAT(..., MatchesRegex(...)).
std::string errorLinePattern(const std::string& message);

// Whether this kernel lets the broker's user make the sandbox's namespaces. Tests skip without
// them unless VORQA_REQUIRE_SANDBOX=1.
bool sandboxAvailable(const RunAs& user);
bool sandboxRequired();

// One broker build run as one user: the real broker (the kernel's Landlock ABI) and, with
// capped, the test brokers whose Landlock ABI is capped at 0 to 3.
struct BrokerVariant {
    std::string name;
    std::filesystem::path broker;
    RunAs user;
};
void PrintTo(const BrokerVariant& variant, std::ostream* os);
std::vector<BrokerVariant> brokerVariants(bool capped);

// A fresh install tree and workspace for one broker run, handed to the variant's user.
class SandboxRun {
public:
    SandboxRun(const BrokerVariant& variant, const std::optional<std::filesystem::path>& ffmpegFrom,
        const std::optional<std::filesystem::path>& dcrawEmuFrom = std::nullopt);
    // Gives everything made so far to the variant's user; call after adding fixtures.
    void handOver() const;
    // The broker with these arguments, a minimal environment plus `extraEnv`.
    ProcessResult run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
        std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) const;
    std::unique_ptr<RunningProcess> start(const std::vector<std::string>& args) const;
    // "--workspace W --tool <ffmpeg>" followed by `more`.
    std::vector<std::string> ffmpegArgs(const std::vector<std::string>& more) const;

    BrokerVariant variant;
    TempDir dir;
    InstallTree tree;
    std::filesystem::path workspace;
};

// In a test body: skips (or fails under VORQA_REQUIRE_SANDBOX=1) without user namespaces.
#define VORQA_REQUIRE_NAMESPACES(user)                                                              \
    do {                                                                                           \
        if (!::vorqa::sandbox::test::sandboxAvailable(user)) {                                     \
            if (::vorqa::sandbox::test::sandboxRequired())                                         \
                FAIL() << "user namespaces are unavailable to " << (user).name;                   \
            GTEST_SKIP() << "user namespaces are unavailable to " << (user).name;                  \
        }                                                                                          \
    } while (false)

} // namespace vorqa::sandbox::test
