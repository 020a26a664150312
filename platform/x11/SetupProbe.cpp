#include "platform/x11/SetupProbe.h"

#include "platform/x11/XAuthority.h"

#include <cerrno>
#include <cstdint>
#include <sys/socket.h>

namespace platform::x11 {

namespace {
constexpr std::uint16_t protocolMajor = 11;
// The first byte of the server's answer.
constexpr unsigned char setupSucceeded = 1;

void appendLittleEndian(std::string& bytes, std::uint16_t value)
{
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>(value >> 8);
}

void appendPadded(std::string& bytes, std::string_view field)
{
    bytes.append(field);
    bytes.append((4 - field.size() % 4) % 4, '\0');
}

// The connection setup request, little-endian as its first byte says.
std::string greeting(const std::optional<std::string>& cookie)
{
    std::string_view name = cookie ? cookieAuthorizationName : std::string_view();
    std::string_view data = cookie ? std::string_view(*cookie) : std::string_view();
    std::string bytes = { 'l', '\0' };
    appendLittleEndian(bytes, protocolMajor);
    appendLittleEndian(bytes, 0);
    appendLittleEndian(bytes, static_cast<std::uint16_t>(name.size()));
    appendLittleEndian(bytes, static_cast<std::uint16_t>(data.size()));
    appendLittleEndian(bytes, 0);
    appendPadded(bytes, name);
    appendPadded(bytes, data);
    return bytes;
}
} // namespace

SetupProbe::SetupProbe(Descriptor socket, const std::optional<std::string>& cookie, std::function<void(Answer)> answered)
    : _socket(std::move(socket))
    , _answered(std::move(answered))
{
    // A cookie's length fits in 16 bits: so it is written in the file.
    auto bytes = greeting(cookie);
    // A few dozen bytes fit in any socket buffer of a fresh connection.
    auto sent = send(_socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(bytes.size())) {
        _answer = Answer::Refused;
        return;
    }
    _watch = RunLoop::main().watch(_socket.get(), { [this] { read(); }, {} });
    if (!_watch)
        _answer = Answer::Refused;
}

void SetupProbe::read()
{
    unsigned char status;
    auto got = recv(_socket.get(), &status, 1, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    _answer = got == 1 && status == setupSucceeded ? Answer::Accepted : Answer::Refused;
    _watch.reset();
    _socket.reset();
    // A copy: the call may destroy this probe, and with it _answered.
    auto answered = _answered;
    answered(_answer);
}

} // namespace platform::x11
