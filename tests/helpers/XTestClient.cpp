#include "helpers/XTestClient.h"

#include <sstream>
#include <stdexcept>

using namespace std::chrono_literals;

namespace helpers {

namespace {
PipedProcess::Options clientOptions(const XServer& server, std::vector<std::string> arguments, int windows)
{
    PipedProcess::Options options;
    options.arguments = std::move(arguments);
    if (server.managed())
        options.arguments.emplace_back("--listed");
    options.arguments.emplace_back("--windows");
    options.arguments.emplace_back(std::to_string(windows));
    options.environment = { server.displayVariable() };
    options.pipeInput = true;
    options.pipeOutput = true;
    return options;
}
} // namespace

XTestClient::XTestClient(const XServer& server, std::vector<std::string> arguments, int windows)
    : _process(std::string(SUPPORT_DIR) + "/x_test_client", clientOptions(server, std::move(arguments), windows))
{
    for (int i = 0; i < windows; ++i)
        _windows.push_back(readWindow());
}

XTestClient::~XTestClient()
{
    _process.closeInput();
    if (!_process.waitFor(5s))
        _process.stop();
}

xcb_window_t XTestClient::readWindow()
{
    auto line = _process.readLine(20s);
    if (!line)
        throw std::runtime_error("x_test_client opened no window");
    std::istringstream fields(*line);
    std::string word;
    std::size_t index;
    xcb_window_t id;
    if (!(fields >> word >> index >> id) || word != "window")
        throw std::runtime_error("x_test_client said: " + *line);
    return id;
}

xcb_window_t XTestClient::open()
{
    _process.writeLine("open");
    _windows.push_back(readWindow());
    return _windows.back();
}

void XTestClient::close(std::size_t index)
{
    _process.writeLine("close " + std::to_string(index));
}

void XTestClient::iconify(std::size_t index)
{
    _process.writeLine("iconify " + std::to_string(index));
}

void XTestClient::setClass(std::size_t index, const std::string& wmClass)
{
    _process.writeLine("class " + std::to_string(index) + " " + wmClass);
}

void XTestClient::flash(std::size_t count)
{
    _process.writeLine("flash " + std::to_string(count));
}

bool XTestClient::move(std::size_t count)
{
    _process.writeLine("move " + std::to_string(count));
    return waitUntilThrough();
}

bool XTestClient::startGrab(std::chrono::milliseconds hold)
{
    _process.writeLine("grab " + std::to_string(hold.count()));
    auto line = _process.readLine(20s);
    return line && *line == "grabbed";
}

bool XTestClient::waitUntilThrough()
{
    auto line = _process.readLine(60s);
    return line && *line == "done";
}

bool XTestClient::flood(std::size_t copies)
{
    _process.writeLine("flood " + std::to_string(copies));
    return waitUntilThrough();
}

void XTestClient::exit()
{
    _process.writeLine("exit");
    if (!_process.waitFor(20s))
        throw std::runtime_error("x_test_client did not end");
}

std::string classArgument(const std::string& instance, const std::string& className)
{
    return instance + "\\0" + className + "\\0";
}

} // namespace helpers
