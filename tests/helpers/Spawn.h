#pragma once

// A program to start as a child: its command line, its environment (ours
// with changes), where its descriptors go and the folder it starts in. All
// of it is prepared before start(), which only makes the call, so whoever
// times a start can read the clock right before it.

#include <string>
#include <sys/types.h>
#include <vector>

#include <spawn.h>

namespace helpers {

class Spawn {
public:
    // `path` is also argv[0]; `environment` (NAME=value) goes over ours and
    // the names in `unset` are taken out of it.
    Spawn(const std::string& path, const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
        const std::vector<std::string>& unset = {});
    ~Spawn();
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;

    // Descriptor `target` of the child is our `fd`, or `path` opened anew.
    // Descriptors not named stay ours, such as standard error.
    void redirect(int target, int fd);
    void open(int target, const std::string& path, int flags, mode_t mode = 0);
    // Our `fd`, close-on-exec or not, stays open in the child under its number.
    void keepOpen(int fd) { redirect(fd, fd); }
    void workIn(const std::string& folder);

    // The child's id; throws std::system_error when it cannot be started.
    pid_t start();

private:
    std::string _path;
    std::vector<std::string> _arguments;
    std::vector<std::string> _environment;
    std::vector<char*> _argv;
    std::vector<char*> _envp;
    posix_spawn_file_actions_t _actions;
};

// Our environment with `changes` (NAME=value) applied and the `unset` names
// removed.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes, const std::vector<std::string>& unset = {});

} // namespace helpers
