#pragma once

// A process held still (SIGSTOP) for a while, as one the machine does not
// schedule, or that is busy elsewhere: its sockets take connections and
// it answers nobody. It goes on (SIGCONT) once the time is up, or when
// this goes, whichever comes first.

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <thread>

namespace helpers {

class StoppedProcess {
public:
    StoppedProcess(pid_t pid, std::chrono::milliseconds length)
        : _pid(pid)
    {
        if (pid <= 0 || ::kill(pid, SIGSTOP) != 0)
            throw std::runtime_error("cannot stop process " + std::to_string(pid));
        _thread = std::thread([this, length] {
            std::unique_lock lock(_mutex);
            _wake.wait_for(lock, length, [this] { return _ending; });
            ::kill(_pid, SIGCONT);
        });
    }
    ~StoppedProcess()
    {
        {
            std::lock_guard lock(_mutex);
            _ending = true;
        }
        _wake.notify_one();
        _thread.join();
    }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

private:
    pid_t _pid;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _ending = false;
    std::thread _thread;
};

} // namespace helpers
