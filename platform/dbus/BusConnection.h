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

// Our one connection to the session bus, fed from the main run loop.
//
// libdbus is used without its own main loop and without threads: the
// socket is read and written from the run loop's handlers, one iteration
// at a time and never blocking, and messages are dispatched from there.
// Nothing waits for the bus outside a bounded nested run.
class BusConnection {
public:
    // Connects to the bus that DBUS_SESSION_BUS_ADDRESS names and registers
    // on it, waiting at most `limit` for the bus to let us in. Nothing when
    // there is no such bus, it refuses us, or it does not answer in time.
    static std::unique_ptr<BusConnection> openSession(std::chrono::milliseconds limit);
    // The same for the bus at `address`, which must name local sockets
    // only (a bus that another peer told us of).
    static std::unique_ptr<BusConnection> openAt(const std::string& address, std::chrono::milliseconds limit);
    // The same without waiting: the connection at once, registering from
    // the run loop, and `registered` told whether the bus let us in once
    // it has said (never, if it never does). Nothing when the address is
    // refused or no bus is there to connect to.
    static std::unique_ptr<BusConnection> openAt(const std::string& address, std::function<void(bool)> registered);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    bool alive() const;
    // The name the bus gave us (":1.42").
    const std::string& uniqueName() const { return _uniqueName; }
    DBusConnection* raw() const { return _connection; }

    // Sends `message` (a method call) and hands its reply, or an empty
    // message when an error or no reply came, to `reply` from the run
    // loop. A reply that comes after the connection was closed goes nowhere.
    void call(Message message, std::function<void(Message)> reply);
    // The same, waiting in a nested run for at most `limit`: the reply, or
    // an empty message for an error, a timeout or a lost bus.
    Message callAndWait(Message message, std::chrono::milliseconds limit);
    // The unique name that owns `name` now, waiting at most `limit`; no
    // value when nobody does or the bus does not say in time.
    std::optional<std::string> ownerOf(const char* name, std::chrono::milliseconds limit);
    // Sends a message that takes no reply (a reply of ours, a signal).
    bool send(const Message& message);

    // Every incoming message that no reply awaits goes to `incoming`,
    // which says whether it handled it; method calls it leaves unhandled
    // are answered with an error by libdbus. `incoming` runs inside
    // libdbus's dispatch, which does not nest: it may send and call but
    // not wait for a reply. What may lead to waiting belongs in
    // `afterDispatch`, which runs once libdbus has returned. Once the bus
    // has gone, `lost` runs once, from the loop, after which the
    // connection is closed.
    void listen(std::function<bool(DBusMessage*)> incoming, std::function<void()> afterDispatch, std::function<void()> lost);

    void close();

private:
    explicit BusConnection(DBusConnection* connection);
    static DBusConnection* connectTo(const std::string& address);
    bool registerOnBus(std::chrono::milliseconds limit);
    void registerOnBus(std::function<void(bool)> registered);
    bool takeUniqueName(const Message& reply);
    void pump(bool readSocket);
    bool settle();
    // The watch through which libdbus asks to write, when it does now.
    DBusWatch* writeWanted() const;
    bool socketWritable() const;

    DBusConnection* _connection;
    std::string _uniqueName;
    std::function<bool(DBusMessage*)> _incoming;
    std::function<void()> _afterDispatch;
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
