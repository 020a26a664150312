// Runs the program that argv[1] names as the launcher does: as a Task with
// its standard output on a pipe, waited for. With "no-pipe" after it, the
// pipe is asked for while no descriptor can be had. A start that fails must
// end this process from inside launch(); the statuses below mean it did not.

#include "platform/AutoreleasePool.h"
#include "platform/Pipe.h"
#include "platform/Task.h"

#include <string_view>
#include <sys/resource.h>

namespace {
constexpr int invalidPipeGaveData = 98;
constexpr int launchReturned = 99;

std::unique_ptr<platform::Pipe> pipeWithoutDescriptors()
{
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit none = limit;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_NOFILE, &none);
    auto pipe = platform::Pipe::pipe();
    setrlimit(RLIMIT_NOFILE, &limit);
    return pipe;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const bool noPipe = argc > 2 && std::string_view(argv[2]) == "no-pipe";

    platform::AutoreleasePool pool;
    auto pipe = noPipe ? pipeWithoutDescriptors() : platform::Pipe::pipe();
    if (noPipe && pipe->fileHandleForReading().availableData())
        return invalidPipeGaveData;

    platform::Task task;
    task.setLaunchPath(argv[1]);
    task.setStandardOutput(*pipe);
    task.launch();
    task.waitUntilExit();
    return launchReturned;
}
