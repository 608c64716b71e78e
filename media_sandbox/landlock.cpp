/*
 * Limits by Landlock which files the decoder may read, write and execute, using raw system calls.
 * The negotiated ABI number steers everything: it decides which rights the ruleset handles and how
 * much of the attribute structure the kernel is given. buildLandlockRuleset turns the policy into
 * a ruleset descriptor, the child adds the output folder to it with addOutputRule, and
 * restrictSelf then enforces it for good. A negative descriptor means no Landlock, and both child
 * steps then succeed without doing anything.
 */
#include "media_sandbox/landlock.h"

#include "media_sandbox/broker_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vorqa::sandbox {
namespace {

// The kernel interface, defined here because Debian 12's headers stop at ABI 2.
constexpr std::uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

constexpr std::uint64_t kExecute = 1ULL << 0;
constexpr std::uint64_t kWriteFile = 1ULL << 1;
constexpr std::uint64_t kReadFile = 1ULL << 2;
constexpr std::uint64_t kReadDir = 1ULL << 3;
constexpr std::uint64_t kRemoveFile = 1ULL << 5;
constexpr std::uint64_t kMakeReg = 1ULL << 8;
constexpr std::uint64_t kRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kTruncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t kIoctlDev = 1ULL << 15;  // ABI 5
constexpr std::uint64_t kFsAbi1 = (1ULL << 13) - 1;  // EXECUTE .. MAKE_SYM
// The rights the kernel accepts in a rule on something other than a directory.
constexpr std::uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;

constexpr std::uint64_t kNetBindTcp = 1ULL << 0;     // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;  // ABI 4
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;        // ABI 6

// The field order is the kernel's: older ABIs know just the first one or two fields, and
// buildLandlockRuleset passes a size that ends after them.
struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};

// Packed as in the kernel's interface: 12 bytes, without tail padding.
struct __attribute__((packed)) PathBeneathAttr {
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
};

// ABI 3 and 4 both give bits 0 to 14 (0x7FFF); ABI 5 adds bit 15 (0xFFFF).
std::uint64_t handledFs(int abi)
{
    std::uint64_t handled = kFsAbi1;
    if (abi >= 2)
        handled |= kRefer;
    if (abi >= 3)
        handled |= kTruncate;
    if (abi >= 5)
        handled |= kIoctlDev;
    return handled;
}

} // namespace

// No cap in the shipped broker; a test broker links a strong definition of its own.
__attribute__((weak)) int landlockAbiCap()
{
    return INT_MAX;
}

int landlockAbi()
{
    // With a null attribute, size 0 and this flag, the call returns the ABI number instead of a
    // descriptor.
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    if (abi <= 0)
        return 0;  // ENOSYS: not built in; EOPNOTSUPP: turned off at boot
    return std::min(static_cast<int>(abi), landlockAbiCap());
}

std::vector<LandlockRule> landlockPolicy(const Workspace& workspace, const std::string& loader)
{
    // Neither /usr nor the workspace root gets execute, so programs there cannot be started.
    // Shared libraries still load, because Landlock checks this right on execve and not on
    // mapping. The loader needs it since the kernel opens it as the program's interpreter.
    const std::uint64_t read = kReadFile | kReadDir;
    return {
        {"/usr", read},
        {"/etc/alternatives", read},
        {workspace.root.native(), read},
        {"/etc/ld.so.cache", kReadFile},
        {"/dev/zero", kReadFile},
        {"/dev/urandom", kReadFile},
        {"/dev/null", kReadFile | kWriteFile},
        {workspace.bin.native(), kExecute},
        {loader, kExecute},
    };
}

std::uint64_t landlockOutputAccess(int abi)
{
    // Cut to the ABI because a rule may not name a right its ruleset does not handle: for ABI 2,
    // truncate drops out and the other three stay.
    return abi > 0 ? (kWriteFile | kMakeReg | kRemoveFile | kTruncate) & handledFs(abi) : 0;
}

UniqueFd buildLandlockRuleset(int abi, const std::vector<LandlockRule>& rules)
{
    constexpr char kFailure[] = "Cannot initialize decoder attributes";
    if (abi <= 0) {
        requireErrno(!kLandlockRequired, kFailure, EOPNOTSUPP);
        return {};
    }
    // Ask only for what this ABI knows: anything more is EINVAL, and every run would fail.
    RulesetAttr attr {};
    attr.handledAccessFs = handledFs(abi);
    // The size grows with the ABI: 8 bytes up to 3, 16 for 4 and 5, 24 from 6.
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 4) {
        attr.handledAccessNet = kNetBindTcp | kNetConnectTcp;
        size += sizeof(std::uint64_t);
    }
    if (abi >= 6) {
        attr.scoped = kScopeAbstractUnix | kScopeSignal;
        size += sizeof(std::uint64_t);
    }
    UniqueFd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
    requireErrno(ruleset.valid(), kFailure);
    for (const LandlockRule& rule : rules) {
        // O_PATH is enough to name the target. The descriptor may close after each round, as the
        // rule itself keeps hold of the file.
        UniqueFd target(::open(rule.path.c_str(), O_PATH | O_CLOEXEC));
        requireErrno(target.valid(), kFailure);
        struct stat st {};
        requireErrno(::fstat(target.get(), &st) == 0, kFailure);
        std::uint64_t access = rule.access & attr.handledAccessFs;
        // Directory rights such as READ_DIR on a plain file would make the kernel refuse the rule
        // with EINVAL.
        if (!S_ISDIR(st.st_mode))
            access &= kFileRights;
        PathBeneathAttr beneath {access, target.get()};
        requireErrno(::syscall(SYS_landlock_add_rule, ruleset.get(), kRulePathBeneath, &beneath, 0) == 0, kFailure);
    }
    return ruleset;
}

int addOutputRule(int rulesetFd, int folderFd, std::uint64_t access)
{
    if (rulesetFd < 0)
        return 0;
    PathBeneathAttr beneath {access, folderFd};
    return ::syscall(SYS_landlock_add_rule, rulesetFd, kRulePathBeneath, &beneath, 0) == 0 ? 0 : errno;
}

int restrictSelf(int rulesetFd)
{
    if (rulesetFd < 0)
        return 0;
    // Cannot be undone, and it carries over to programs started later, so setup steps that need
    // more access must come before it.
    if (::syscall(SYS_landlock_restrict_self, rulesetFd, 0) != 0)
        return errno;
    ::close(rulesetFd);
    return 0;
}

} // namespace vorqa::sandbox
