#include "helpers/GtkQuillmere.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

using namespace std::chrono_literals;

namespace helpers {

namespace {
PipedProcess::Options applicationOptions(const XServer& server)
{
    PipedProcess::Options options;
    options.arguments = { SUPPORT_DIR "/quillmere.py" };
    options.environment = server.sessionVariables();
    options.environment.push_back("NO_AT_BRIDGE=1");
    options.unset = { "WAYLAND_DISPLAY", "GDK_BACKEND" };
    options.pipeInput = true;
    options.pipeOutput = true;
    return options;
}
} // namespace

GtkQuillmere::GtkQuillmere(const XServer& server, XObserver& observer)
    : _observer(observer)
    , _process("/usr/bin/python3", applicationOptions(server))
{
    _windows.push_back(readListedWindow());
}

GtkQuillmere::~GtkQuillmere()
{
    _process.writeLine("exit");
    _process.closeInput();
    if (!_process.waitFor(5s))
        _process.stop();
}

xcb_window_t GtkQuillmere::readListedWindow()
{
    auto line = _process.readLine(30s);
    if (!line)
        throw std::runtime_error("Quillmere opened no window");
    std::istringstream fields(*line);
    std::string word;
    std::size_t index;
    xcb_window_t id;
    if (!(fields >> word >> index >> id) || word != "window")
        throw std::runtime_error("Quillmere said: " + *line);
    auto listed = [&] {
        auto list = _observer.clientList();
        return std::find(list.begin(), list.end(), id) != list.end();
    };
    if (!_observer.waitUntil(listed))
        throw std::runtime_error("Quillmere's window is not listed");
    return id;
}

xcb_window_t GtkQuillmere::open()
{
    _process.writeLine("open");
    _windows.push_back(readListedWindow());
    return _windows.back();
}

void GtkQuillmere::iconify(std::size_t index)
{
    _process.writeLine("iconify " + std::to_string(index));
}

} // namespace helpers
