// The X servers of the tests share the machine's display numbers with every
// other X server on it: picking one, they must not take another server's
// socket. Xvfb tries the numbers from 0 up and, at each, removes what it
// finds at /tmp/.X11-unix/X<n> to put its own socket there, so a server
// reached only by that path (one in a container that shares /tmp, or one
// that does not listen on the abstract name) lost its clients to it.

#include "helpers/XObserver.h"
#include "helpers/XServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

sockaddr_un addressOf(const std::string& path, bool abstract, socklen_t& length)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::size_t at = abstract ? 1 : 0;
    std::memcpy(address.sun_path + at, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1));
    return address;
}

bool abstractNameFree(const std::string& path)
{
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length;
    auto address = addressOf(path, true, length);
    bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(probe);
    return free;
}

// Servers on the lowest numbers that are free, reached by their socket
// file alone; each holds its number's lock file too, as servers do, which
// keeps the servers that look for one off it.
class PathOnlyServers {
public:
    explicit PathOnlyServers(int count)
    {
        char pid[12];
        std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
        for (int number = 0; number < 1000 && static_cast<int>(_servers.size()) < count; ++number) {
            auto path = "/tmp/.X11-unix/X" + std::to_string(number);
            auto lock = "/tmp/.X" + std::to_string(number) + "-lock";
            struct stat status {};
            if (::lstat(path.c_str(), &status) == 0 || !abstractNameFree(path))
                continue;
            int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (fd < 0)
                continue;
            auto written = ::write(fd, pid, 11);
            ::close(fd);
            int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t length;
            auto address = addressOf(path, false, length);
            if (written != 11 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listening, 4) != 0
                || ::stat(path.c_str(), &status) != 0) {
                ::close(listening);
                ::unlink(lock.c_str());
                continue;
            }
            _servers.push_back({ path, lock, status.st_ino, listening });
        }
    }
    ~PathOnlyServers()
    {
        for (const auto& server : _servers) {
            if (stillOwn(server))
                ::unlink(server.path.c_str());
            ::unlink(server.lock.c_str());
            ::close(server.fd);
        }
    }
    PathOnlyServers(const PathOnlyServers&) = delete;
    PathOnlyServers& operator=(const PathOnlyServers&) = delete;

    std::size_t count() const { return _servers.size(); }
    // The paths that lead elsewhere now.
    std::vector<std::string> taken() const
    {
        std::vector<std::string> paths;
        for (const auto& server : _servers)
            if (!stillOwn(server))
                paths.push_back(server.path);
        return paths;
    }

private:
    struct Server {
        std::string path;
        std::string lock;
        ino_t inode;
        int fd;
    };
    static bool stillOwn(const Server& server)
    {
        struct stat status {};
        return ::lstat(server.path.c_str(), &status) == 0 && status.st_ino == server.inode;
    }
    std::vector<Server> _servers;
};

TEST(TestDisplays, XvfbLeavesTheSocketsOfServersReachedByTheirPathAlone)
{
    PathOnlyServers others(3);
    ASSERT_EQ(others.count(), 3u);
    helpers::XServer server(helpers::XServer::Manager::None);
    helpers::XObserver observer(server.display());
    EXPECT_EQ(others.taken(), std::vector<std::string>()) << "the tests' Xvfb is on " << server.display();
}

// The XWayland of a compositor under test picks its number among the low
// ones (wlroots only from 0 to 32): the tests' own servers, dozens at once
// in a crowded run, must leave those to it, or sway starts no XWayland.
TEST(TestDisplays, XvfbLeavesTheNumbersXWaylandPicksFrom)
{
    std::vector<std::unique_ptr<helpers::XServer>> servers;
    for (int i = 0; i < 3; ++i)
        servers.push_back(std::make_unique<helpers::XServer>(helpers::XServer::Manager::None));
    std::vector<int> numbers;
    for (const auto& server : servers) {
        auto number = std::stoi(server->number());
        EXPECT_GT(number, 32) << "a test's Xvfb took " << server->display();
        EXPECT_EQ(std::count(numbers.begin(), numbers.end(), number), 0) << "two servers on " << server->display();
        numbers.push_back(number);
    }
}

} // namespace
