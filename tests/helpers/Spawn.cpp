#include "helpers/Spawn.h"

#include <cerrno>
#include <string_view>
#include <system_error>

extern char** environ;

namespace helpers {

namespace {
std::string nameOf(std::string_view entry)
{
    return std::string(entry.substr(0, entry.find('=')));
}

// posix_spawn takes null-terminated arrays of pointers into strings that
// must outlive the call.
std::vector<char*> pointersInto(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}
} // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& changes, const std::vector<std::string>& unset)
{
    auto replaced = [&](const std::string& name) {
        for (const auto& change : changes)
            if (nameOf(change) == name)
                return true;
        for (const auto& gone : unset)
            if (gone == name)
                return true;
        return false;
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (!replaced(nameOf(*entry)))
            environment.emplace_back(*entry);
    environment.insert(environment.end(), changes.begin(), changes.end());
    return environment;
}

Spawn::Spawn(const std::string& path, const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
    const std::vector<std::string>& unset)
    : _path(path)
    , _arguments { path }
    , _environment(environmentWith(environment, unset))
{
    _arguments.insert(_arguments.end(), arguments.begin(), arguments.end());
    _argv = pointersInto(_arguments);
    _envp = pointersInto(_environment);
    posix_spawn_file_actions_init(&_actions);
}

Spawn::~Spawn()
{
    posix_spawn_file_actions_destroy(&_actions);
}

void Spawn::redirect(int target, int fd)
{
    // dup2 onto itself clears close-on-exec.
    posix_spawn_file_actions_adddup2(&_actions, fd, target);
}

void Spawn::open(int target, const std::string& path, int flags, mode_t mode)
{
    posix_spawn_file_actions_addopen(&_actions, target, path.c_str(), flags, mode);
}

void Spawn::workIn(const std::string& folder)
{
    posix_spawn_file_actions_addchdir_np(&_actions, folder.c_str());
}

pid_t Spawn::start()
{
    pid_t pid = -1;
    int error = posix_spawn(&pid, _path.c_str(), &_actions, nullptr, _argv.data(), _envp.data());
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot start " + _path);
    return pid;
}

} // namespace helpers
