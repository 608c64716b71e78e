/*
 * Turns a table of refused system calls into a BPF program and installs it. buildSeccompProgram
 * passes each row of seccompPolicy to libseccomp, exports the result through a memory file and
 * returns the instructions; it allocates and can throw, so it belongs in the parent.
 * applySeccompProgram only fills a small struct and makes one system call, which suits the child.
 * Calls outside the table stay allowed, execve among them, because the child still has to start
 * the decoder once the filter is on.
 */
#include "media_sandbox/seccomp_policy.h"

#include "media_sandbox/broker_error.h"
#include "media_sandbox/unique_fd.h"

#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#ifndef __x86_64__
#error "the decoder's system call policy is written for x86-64"
#endif

namespace vorqa::sandbox {
namespace {
constexpr char kFailure[] = "Cannot initialize decoder attributes";
}

// A refused call returns its row's error to the decoder instead of killing it, so a library can
// take another route. clone can be judged by its flags, which are its first argument; clone3 keeps
// them in a struct in memory, which a filter cannot read, so it is refused whole.
const std::vector<SyscallRefusal>& seccompPolicy()
{
    static const std::vector<SyscallRefusal> policy = {
        {"fork", __NR_fork, EPERM},
        {"vfork", __NR_vfork, EPERM},
        {"clone", __NR_clone, EPERM, SyscallRefusal::When::WithoutThread},
        // glibc falls back to clone, where threads pass and processes do not.
        {"clone3", __NR_clone3, ENOSYS},
        {"execveat", __NR_execveat, EPERM},
        {"socket", __NR_socket, EPERM},
        {"socketpair", __NR_socketpair, EPERM},
        {"unshare", __NR_unshare, EPERM},
        {"setns", __NR_setns, EPERM},
        {"mount", __NR_mount, EPERM},
        {"umount2", __NR_umount2, EPERM},
        {"pivot_root", __NR_pivot_root, EPERM},
        {"chroot", __NR_chroot, EPERM},
        {"open_tree", __NR_open_tree, EPERM},
        {"move_mount", __NR_move_mount, EPERM},
        {"fsopen", __NR_fsopen, EPERM},
        {"fsconfig", __NR_fsconfig, EPERM},
        {"fsmount", __NR_fsmount, EPERM},
        {"fspick", __NR_fspick, EPERM},
        {"mount_setattr", __NR_mount_setattr, EPERM},
        {"ptrace", __NR_ptrace, EPERM},
        {"process_vm_readv", __NR_process_vm_readv, EPERM},
        {"process_vm_writev", __NR_process_vm_writev, EPERM},
        {"bpf", __NR_bpf, EPERM},
        {"perf_event_open", __NR_perf_event_open, EPERM},
        {"userfaultfd", __NR_userfaultfd, EPERM},
        {"add_key", __NR_add_key, EPERM},
        {"request_key", __NR_request_key, EPERM},
        {"keyctl", __NR_keyctl, EPERM},
        {"io_uring_setup", __NR_io_uring_setup, EPERM},
        {"io_uring_enter", __NR_io_uring_enter, EPERM},
        {"io_uring_register", __NR_io_uring_register, EPERM},
        {"sethostname", __NR_sethostname, EPERM},
        {"setdomainname", __NR_setdomainname, EPERM},
        {"personality", __NR_personality, EPERM},
        {"chmod", __NR_chmod, EPERM},
        {"fchmod", __NR_fchmod, EPERM},
        {"fchmodat", __NR_fchmodat, EPERM},
        {"fchmodat2", 452, EPERM},
        {"chown", __NR_chown, EPERM},
        {"fchown", __NR_fchown, EPERM},
        {"lchown", __NR_lchown, EPERM},
        {"fchownat", __NR_fchownat, EPERM},
        {"setxattr", __NR_setxattr, EPERM},
        {"lsetxattr", __NR_lsetxattr, EPERM},
        {"fsetxattr", __NR_fsetxattr, EPERM},
        {"setxattrat", 463, EPERM},
        {"removexattr", __NR_removexattr, EPERM},
        {"lremovexattr", __NR_lremovexattr, EPERM},
        {"fremovexattr", __NR_fremovexattr, EPERM},
        {"removexattrat", 466, EPERM},
        {"open_tree_attr", 467, EPERM},
        // The child armed the death signal before the filter: it must stay armed.
        {"prctl(PR_SET_PDEATHSIG)", __NR_prctl, EPERM, SyscallRefusal::When::FirstArgumentIs, PR_SET_PDEATHSIG},
        // Memory that outlives its mappings, outside RLIMIT_AS.
        {"memfd_create", __NR_memfd_create, EPERM},
        {"memfd_secret", 447, EPERM},
        {"shmget", __NR_shmget, EPERM},
        {"shmat", __NR_shmat, EPERM},
        {"msgget", __NR_msgget, EPERM},
        {"mq_open", __NR_mq_open, EPERM},
        // The broker chose the two CPUs before execve.
        {"sched_setaffinity", __NR_sched_setaffinity, EPERM},
        {"syslog", __NR_syslog, EPERM},
    };
    return policy;
}

std::vector<sock_filter> buildSeccompProgram()
{
    std::unique_ptr<void, void (*)(scmp_filter_ctx)> ctx(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
    requireErrno(ctx != nullptr, kFailure, ENOMEM);
    // libseccomp returns negative errno values: -EINVAL is passed on as EINVAL.
    auto check = [](int rc) { requireErrno(rc == 0, kFailure, -rc); };
    // Another architecture's entry, such as the 32-bit one, numbers its calls differently, so the
    // rules below would match the wrong ones; such a call ends the process.
    check(seccomp_attr_set(ctx.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS));
    // The child sets no_new_privs itself, just before it loads the program.
    check(seccomp_attr_set(ctx.get(), SCMP_FLTATR_CTL_NNP, 0));
    for (const SyscallRefusal& refusal : seccompPolicy()) {
        const auto action = SCMP_ACT_ERRNO(static_cast<std::uint32_t>(refusal.error));
        switch (refusal.when) {
        case SyscallRefusal::When::Always:
            check(seccomp_rule_add(ctx.get(), action, refusal.number, 0));
            break;
        case SyscallRefusal::When::WithoutThread:
            // Matches when the CLONE_THREAD bit (0x10000) is clear. A fork-like 0x1200011 lacks it
            // and gets EPERM; a thread's 0x3d0f00 has it and passes.
            check(seccomp_rule_add(ctx.get(), action, refusal.number, 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)));
            break;
        // For prctl the mask turns 0x100000001 into 1, which is PR_SET_PDEATHSIG, so that value is
        // refused as well.
        case SyscallRefusal::When::FirstArgumentIs:
            // Only the low 32 bits: high bits set must not slip a value past the rule.
            check(seccomp_rule_add(ctx.get(), action, refusal.number, 1,
                SCMP_A0(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFULL, refusal.argument)));
            break;
        }
    }
    // The export needs a descriptor to write to; a memory file leaves nothing on disk and goes
    // away when `memory` closes it.
    UniqueFd memory(::memfd_create("vorqa-seccomp", MFD_CLOEXEC));
    requireErrno(memory.valid(), kFailure);
    check(seccomp_export_bpf(ctx.get(), memory.get()));
    const off_t size = ::lseek(memory.get(), 0, SEEK_END);
    // The size must be a whole number of 8-byte instructions: 800 bytes give 100, while 804 would
    // mean a damaged export.
    requireErrno(size > 0 && size % sizeof(sock_filter) == 0, kFailure, EINVAL);
    std::vector<sock_filter> program(static_cast<std::size_t>(size) / sizeof(sock_filter));
    // pread starts at offset 0 whatever the position, which the seek left at the end. A short read
    // counts as a failure, so a partial program is not returned.
    requireErrno(::pread(memory.get(), program.data(), static_cast<std::size_t>(size), 0) == size, kFailure);
    return program;
}

int applySeccompProgram(const std::vector<sock_filter>& program)
{
    // The length field has 16 bits, enough for the 4096 instructions the kernel accepts at most.
    // The cast only satisfies the struct's type, as the kernel just reads the array.
    sock_fprog fprog {static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
    // Without CAP_SYS_ADMIN the kernel refuses this unless no_new_privs is already set, so
    // dropPrivileges has to run first. Flags of 0 filter the calling thread alone, and the filter
    // stays in force across execve.
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) != 0)
        return errno;
    return 0;
}

} // namespace vorqa::sandbox
