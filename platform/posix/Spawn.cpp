#include "platform/posix/Spawn.h"

#include "platform/posix/StartPlan.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstddef>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// What the child needs, all of it made before the start: between the
// clone and the exec the child shares our memory and may not allocate.
struct ChildStart {
    const char* program;
    char* const* argv;
    int standardOutput; // -1: ours
    int error = 0; // set by a child that could not execute
};

// The kernel's own sigaction, as rt_sigaction takes it.
struct KernelAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// Runs in the child, on a stack of its own in our memory, until the exec.
// Only system calls, made directly: no library state may change here, and
// an interposed wrapper (a sanitizer's) could touch some. Nor may the
// address sanitizer mark this frame's guards in the memory it shares with
// us: they would stay behind on our stack after the exec.
[[gnu::no_sanitize_address]] int startChild(void* argument)
{
    auto& start = *static_cast<ChildStart*>(argument);
    // Ignored signals survive exec; these two may have been ignored by us
    // (a broken X connection must not end the launcher) or by whoever
    // started us. No handler of ours is set on any signal, so nothing else
    // needs resetting: exec resets handlers itself.
    const KernelAction byDefault { SIG_DFL, 0, nullptr, 0 };
    for (int number : { SIGPIPE, SIGCHLD })
        ::syscall(SYS_rt_sigaction, number, &byDefault, nullptr, sizeof byDefault.mask);

    long failed = 0;
    if (start.standardOutput == STDOUT_FILENO)
        failed = ::syscall(SYS_fcntl, STDOUT_FILENO, F_SETFD, 0);
    else if (start.standardOutput >= 0)
        failed = ::syscall(SYS_dup3, start.standardOutput, STDOUT_FILENO, 0);
    if (failed < 0) {
        start.error = errno;
        ::syscall(SYS_exit, 127);
    }
    // Our own descriptors are all close-on-exec; this catches whatever our
    // parent left open without the flag, which the installer has no use
    // for. A kernel without the call leaves them.
    ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0);

    // The mask survives exec too; none of ours is the child's.
    const unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    ::syscall(SYS_execve, start.program, start.argv, environ);
    start.error = errno;
    ::syscall(SYS_exit, 127);
    return 127;
}

} // namespace

Spawned spawnChild(const String& path, std::optional<int> standardOutput)
{
    auto plan = planStart(path);
    if (plan.error)
        return { -1, plan.error };
    std::vector<char*> argv;
    for (auto& argument : plan.arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ChildStart start { plan.program.c_str(), argv.data(), standardOutput.value_or(-1) };

    // Like vfork: we wait until the child has executed or failed to, and
    // copy no page tables. Every signal stays blocked meanwhile, so that
    // none is taken in the child while it shares our memory.
    // The C library's own signals too, which its mask calls leave out.
    alignas(16) std::byte stack[16 * 1024];
    const unsigned long all = ~0UL;
    unsigned long previous = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &previous, sizeof all);
    pid_t pid = ::clone(startChild, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    int cloneError = errno;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, sizeof previous);
    if (pid < 0)
        return { -1, cloneError };
    if (start.error != 0) {
        // It never ran the installer: nobody else is to see it end.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        return { -1, start.error };
    }
    return { pid, 0 };
}

} // namespace platform
