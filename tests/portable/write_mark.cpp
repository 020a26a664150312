// An installer for media run on foreign systems: a static executable, so it
// runs on any of them whatever they have installed. It writes to the file
// that $MARK names what it was given, which the test compares:
//     arguments=<count> stdout=<pipe|other>
// and ends with 0 (2 when it could not write).

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char**)
{
    const char* mark = std::getenv("MARK");
    if (!mark)
        return 2;
    struct stat output {};
    bool pipe = ::fstat(STDOUT_FILENO, &output) == 0 && S_ISFIFO(output.st_mode);
    auto text = "arguments=" + std::to_string(argc - 1) + " stdout=" + (pipe ? "pipe" : "other") + "\n";
    int fd = ::open(mark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return 2;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written ? 0 : 2;
}
