// Runs a program with one system call made to fail, as a failing medium, a
// dead FUSE mount, a file system without locks or a sandbox would answer:
//   with_failing_call CALL ERROR PROGRAM [ARGUMENT...]
// CALL is "openat2", "flock", or "open-file": openat with exactly the flags
// the launcher opens a file for reading with (O_RDONLY, O_CLOEXEC,
// O_NONBLOCK, O_NOCTTY), which no folder open and no library load uses.
// ERROR is an errno name such as EIO. The filter (seccomp, x86-64 only)
// holds from PROGRAM's first instruction. Ends with status 125 when the
// filter cannot be set or PROGRAM cannot be run.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

int errorNamed(std::string_view name)
{
    for (int error = 1; error < 4096; ++error) {
        const char* known = ::strerrorname_np(error);
        if (known && name == known)
            return error;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: with_failing_call CALL ERROR PROGRAM [ARGUMENT...]\n");
        return 125;
    }
#if !defined(__x86_64__)
    std::fprintf(stderr, "with_failing_call: the filter is written for x86-64\n");
    return 125;
#else
    const std::string_view call = argv[1];
    const int error = errorNamed(argv[2]);
    if (error == 0 || (call != "openat2" && call != "flock" && call != "open-file")) {
        std::fprintf(stderr, "with_failing_call: unknown call %s or error %s\n", argv[1], argv[2]);
        return 125;
    }
    const unsigned number = call == "openat2" ? SYS_openat2 : call == "flock" ? SYS_flock : SYS_openat;
    // For open-file the flags must match as well; the other calls fail
    // whatever their arguments.
    const unsigned flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    const bool matchFlags = call == "open-file";
    const unsigned flagsOffset = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
    const unsigned char skipToAllow = matchFlags ? 2 : 0; // the flag check's two instructions
    std::vector<sock_filter> filter {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, static_cast<unsigned char>(3 + skipToAllow)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, static_cast<unsigned char>(1 + skipToAllow)),
    };
    if (matchFlags) {
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsOffset));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, flags, 0, 1));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program { static_cast<unsigned short>(filter.size()), filter.data() };
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("with_failing_call: seccomp");
        return 125;
    }
    ::execv(argv[3], argv + 3);
    std::perror("with_failing_call: exec");
    return 125;
#endif
}
