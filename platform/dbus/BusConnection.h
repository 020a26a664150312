#pragma once

#include "platform/posix/RunLoop.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct DBusConnection;
struct DBusMessage;
struct DBusWatch;

namespace platform::dbus {

// A message that we hold a reference to.
class Message {
public:
    Message() = default;
    // Takes over a reference the caller holds.
    explicit Message(DBusMessage* message)
        : _message(message)
    {
    }
    Message(Message&& other) noexcept;
    Message& operator=(Message&& other) noexcept;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message();

    DBusMessage* raw() const { return _message; }
    explicit operator bool() const { return _message != nullptr; }

private:
    DBusMessage* _message = nullptr;
};

class BusConnecting;

// Our one connection to the session bus, fed from the main run loop.
//
// libdbus is used without its own main loop: the socket is read and
// written from the run loop's handlers, one iteration at a time and never
// blocking, and messages are dispatched from there. The one step libdbus
// cannot take without blocking, connect(2) itself (which waits for as long
// as the bus's accept queue is full), runs on a thread of its own
// (BusConnecting); from the moment the socket is connected everything,
// authentication and registration included, is done from the loop.
class BusConnection {
public:
    // Called once from the loop: true once the bus has let us in and named
    // us, false when it could not (refused, lost, an error for Hello).
    using Registered = std::function<void(bool)>;

    // Begins connecting to the bus that DBUS_SESSION_BUS_ADDRESS names and
    // registering on it, and returns at once. Nothing, and no call of
    // `registered`, when there is no usable address. Dropping the
    // connection before `registered` runs cancels it; it runs never then.
    static std::unique_ptr<BusConnection> connectSession(Registered registered);
    // The same for the bus at `address`, which must name local sockets
    // only (a bus that another peer told us of).
    static std::unique_ptr<BusConnection> connectAt(const std::string& address, Registered registered);

    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    bool alive() const;
    // The name the bus gave us (":1.42").
    const std::string& uniqueName() const { return _uniqueName; }
    DBusConnection* raw() const { return _connection; }
    // The socket, once connected; -1 before.
    int fd() const { return _fd; }

    // Sends `message` (a method call) and hands its reply, or an empty
    // message when an error or no reply came, to `reply` from the run
    // loop. A reply that comes after the connection was closed goes nowhere.
    void call(Message message, std::function<void(Message)> reply);
    // Sends a message that takes no reply (a reply of ours, a signal).
    bool send(const Message& message);

    // Every incoming message that no reply awaits goes to `incoming`,
    // which says whether it handled it; method calls it leaves unhandled
    // are answered with an error by libdbus. `incoming` runs inside
    // libdbus's dispatch, which does not nest: it may send and call, and
    // whatever else it leads to goes through RunLoop::defer, which runs it
    // once libdbus has returned. Once the bus has gone, `lost` runs once,
    // from the loop, after which the connection is closed.
    void listen(std::function<bool(DBusMessage*)> incoming, std::function<void()> lost);

    void close();

private:
    BusConnection();
    // Takes over `connection`, connected and not yet authenticated.
    void adopt(DBusConnection* connection);
    void registerOnBus();
    void registrationEnded(bool registered);
    void pump(bool readSocket);
    void writeOnce();
    bool settle();
    // The watch through which libdbus asks to write, when it does now.
    DBusWatch* writeWanted() const;

    DBusConnection* _connection = nullptr;
    std::unique_ptr<BusConnecting> _connecting;
    Registered _registered;
    std::string _uniqueName;
    std::function<bool(DBusMessage*)> _incoming;
    std::function<void()> _lost;
    RunLoop::Watch _watch;
    int _fd = -1;
    // What libdbus would have a main loop watch for: it enables a writable
    // one while it has bytes to send, the authentication's among them.
    std::vector<DBusWatch*> _busWatches;
    // Outlives the replies that may still come for calls made on it.
    std::shared_ptr<bool> _open = std::make_shared<bool>(true);
};

} // namespace platform::dbus
