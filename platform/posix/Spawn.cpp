#include "platform/posix/Spawn.h"

#include "platform/posix/StartPlan.h"

#include <csignal>
#include <spawn.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {
// posix_spawn's two argument objects, released however the start ends.
struct FileActions {
    FileActions() { error = posix_spawn_file_actions_init(&value); }
    ~FileActions()
    {
        if (error == 0)
            posix_spawn_file_actions_destroy(&value);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t value;
    int error;
};

struct Attributes {
    Attributes() { error = posix_spawnattr_init(&value); }
    ~Attributes()
    {
        if (error == 0)
            posix_spawnattr_destroy(&value);
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    posix_spawnattr_t value;
    int error;
};

// Our own descriptors are all close-on-exec; this catches whatever our
// parent left open without the flag, which the installer has no use for.
int limitDescriptors(posix_spawn_file_actions_t& actions, std::optional<int> standardOutput)
{
    if (standardOutput) {
        // Equal numbers are fine: the action then clears close-on-exec.
        if (int error = posix_spawn_file_actions_adddup2(&actions, *standardOutput, STDOUT_FILENO))
            return error;
    }
    return posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
}

// Ignored signals survive exec; a blocked mask does too. Neither is ours
// to hand on.
int cleanSignals(posix_spawnattr_t& attributes)
{
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    if (int error = posix_spawnattr_setsigmask(&attributes, &none))
        return error;
    if (int error = posix_spawnattr_setsigdefault(&attributes, &defaults))
        return error;
    return posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}
} // namespace

Spawned spawnChild(const String& path, std::optional<int> standardOutput)
{
    FileActions actions;
    if (actions.error)
        return { -1, actions.error };
    if (int error = limitDescriptors(actions.value, standardOutput))
        return { -1, error };

    Attributes attributes;
    if (attributes.error)
        return { -1, attributes.error };
    if (int error = cleanSignals(attributes.value))
        return { -1, error };

    auto plan = planStart(path);
    if (plan.error)
        return { -1, plan.error };
    std::vector<char*> argv;
    for (auto& argument : plan.arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Returns an error number, never -1 and errno.
    if (int error = posix_spawn(&pid, plan.program.c_str(), &actions.value, &attributes.value, argv.data(), environ))
        return { -1, error };
    return { pid, 0 };
}

} // namespace platform
