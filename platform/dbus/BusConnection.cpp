#include "platform/dbus/BusConnection.h"

#include "platform/dbus/BusAddress.h"
#include "platform/dbus/BusConnecting.h"

#include <dbus/dbus.h>

#include <utility>
#include <vector>

// libdbus, rather than sd-bus or GDBus: it is the one of the three that
// lets another loop own the socket (one non-blocking read or write at a
// time, messages dispatched when we say), its client library builds alone
// from Debian's source in seconds with nothing but libc beneath it, and it
// starts no threads of its own (its one blocking call, connect(2), runs on
// one of ours: BusConnecting). sd-bus comes only inside the whole of
// libsystemd, and GDBus brings GLib with its own main context and worker
// thread.
namespace platform::dbus {

Message::Message(Message&& other) noexcept
    : _message(std::exchange(other._message, nullptr))
{
}

Message& Message::operator=(Message&& other) noexcept
{
    if (this != &other) {
        if (_message)
            dbus_message_unref(_message);
        _message = std::exchange(other._message, nullptr);
    }
    return *this;
}

Message::~Message()
{
    if (_message)
        dbus_message_unref(_message);
}

namespace {
struct Awaited {
    std::function<void(Message)> reply;
    std::weak_ptr<bool> open;
    bool answered = false;
};

void answer(DBusPendingCall* pending, void* data)
{
    auto* awaited = static_cast<Awaited*>(data);
    if (awaited->answered)
        return;
    awaited->answered = true;
    Message reply(dbus_pending_call_steal_reply(pending));
    if (reply && dbus_message_get_type(reply.raw()) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
        reply = Message();
    auto open = awaited->open.lock();
    if (open && *open && awaited->reply)
        std::exchange(awaited->reply, nullptr)(std::move(reply));
}

void forget(void* data)
{
    delete static_cast<Awaited*>(data);
}

dbus_bool_t addWatch(DBusWatch* watch, void* data)
{
    static_cast<std::vector<DBusWatch*>*>(data)->push_back(watch);
    return TRUE;
}

void removeWatch(DBusWatch* watch, void* data)
{
    auto& watches = *static_cast<std::vector<DBusWatch*>*>(data);
    std::erase(watches, watch);
}

// Whether a watch is enabled is asked when needed.
void toggleWatch(DBusWatch*, void*) { }

DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* data)
{
    auto& incoming = *static_cast<std::function<bool(DBusMessage*)>*>(data);
    return incoming && incoming(message) ? DBUS_HANDLER_RESULT_HANDLED : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}
} // namespace

std::unique_ptr<BusConnection> BusConnection::connectSession(Registered registered)
{
    auto address = sessionBusAddress();
    if (!address)
        return nullptr;
    return connectAt(*address, std::move(registered));
}

std::unique_ptr<BusConnection> BusConnection::connectAt(const std::string& address, Registered registered)
{
    if (!namesLocalSocketsOnly(address))
        return nullptr;
    std::unique_ptr<BusConnection> connection(new BusConnection());
    connection->_registered = std::move(registered);
    auto* made = connection.get();
    connection->_connecting = std::make_unique<BusConnecting>(address, [made](DBusConnection* raw) {
        made->_connecting.reset();
        if (!raw) {
            made->registrationEnded(false);
            return;
        }
        made->adopt(raw);
        made->registerOnBus();
    });
    if (!connection->_connecting->started())
        return nullptr;
    return connection;
}

BusConnection::BusConnection() = default;

void BusConnection::adopt(DBusConnection* connection)
{
    _connection = connection;
    dbus_connection_add_filter(_connection, filter, &_incoming, nullptr);
    dbus_connection_set_watch_functions(_connection, addWatch, removeWatch, toggleWatch, &_busWatches, nullptr);
    if (dbus_connection_get_unix_fd(_connection, &_fd))
        _watch = RunLoop::main().watch(_fd,
            {
                .readable = [this] { pump(true); },
                // A reply or a call sent from a handler, or messages read
                // along with a reply someone waited for, sit in libdbus's
                // buffers without the socket telling.
                .beforeSleep = [this] { pump(false); },
                .writable = [this] { writeOnce(); },
            });
}

BusConnection::~BusConnection()
{
    close();
}

void BusConnection::close()
{
    _connecting.reset();
    _registered = nullptr;
    _watch.reset();
    *_open = false;
    if (!_connection)
        return;
    dbus_connection_remove_filter(_connection, filter, &_incoming);
    dbus_connection_set_watch_functions(_connection, nullptr, nullptr, nullptr, nullptr, nullptr);
    _busWatches.clear();
    dbus_connection_close(_connection);
    dbus_connection_unref(_connection);
    _connection = nullptr;
}

bool BusConnection::alive() const
{
    return _connection && _watch && dbus_connection_get_is_connected(_connection);
}

void BusConnection::registerOnBus()
{
    // libdbus's own dbus_bus_register would wait for the answer for up to
    // 25 s, outside the run loop: we ask ourselves, and hear the answer in
    // the loop. Whoever must not wait for ever bounds the wait itself.
    Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    call(std::move(hello), [this](Message reply) {
        const char* name = nullptr;
        bool named = reply && dbus_message_get_args(reply.raw(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)
            && dbus_bus_set_unique_name(_connection, name);
        if (named)
            _uniqueName = name;
        registrationEnded(named);
    });
}

void BusConnection::registrationEnded(bool registered)
{
    // The call may drop this connection.
    if (auto told = std::exchange(_registered, nullptr))
        told(registered);
}

void BusConnection::call(Message message, std::function<void(Message)> reply)
{
    DBusPendingCall* pending = nullptr;
    // No timeout of libdbus's own: it would need timers the run loop does
    // not have. Who must not wait for ever bounds the wait itself.
    if (!message || !alive() || !dbus_connection_send_with_reply(_connection, message.raw(), &pending, DBUS_TIMEOUT_INFINITE)
        || !pending) {
        if (reply)
            reply(Message());
        return;
    }
    auto* awaited = new Awaited { std::move(reply), _open };
    if (!dbus_pending_call_set_notify(pending, answer, awaited, forget)) {
        forget(awaited);
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
        return;
    }
    // A call on a connection that has just failed is complete already.
    if (dbus_pending_call_get_completed(pending))
        answer(pending, awaited);
    dbus_pending_call_unref(pending);
}

bool BusConnection::send(const Message& message)
{
    return message && alive() && dbus_connection_send(_connection, message.raw(), nullptr);
}

void BusConnection::listen(std::function<bool(DBusMessage*)> incoming, std::function<void()> lost)
{
    _incoming = std::move(incoming);
    _lost = std::move(lost);
    settle();
}

bool BusConnection::settle()
{
    if (_connection && !dbus_connection_get_is_connected(_connection)) {
        // A closed socket stays readable for ever.
        _watch.reset();
        if (_lost)
            std::exchange(_lost, nullptr)();
        close();
    }
    return _connection != nullptr;
}

DBusWatch* BusConnection::writeWanted() const
{
    for (auto* watch : _busWatches)
        if (dbus_watch_get_enabled(watch) && (dbus_watch_get_flags(watch) & DBUS_WATCH_WRITABLE))
            return watch;
    return nullptr;
}

void BusConnection::writeOnce()
{
    if (auto* wanted = writeWanted())
        dbus_watch_handle(wanted, DBUS_WATCH_WRITABLE);
    pump(false);
}

void BusConnection::pump(bool readSocket)
{
    while (settle()) {
        if (readSocket) {
            readSocket = false;
            // One non-blocking read and write; the socket stays readable
            // while it holds more.
            dbus_connection_read_write(_connection, 0);
            continue;
        }
        if (dbus_connection_get_dispatch_status(_connection) == DBUS_DISPATCH_DATA_REMAINS) {
            dbus_connection_dispatch(_connection);
            continue;
        }
        // libdbus enables its writable watch while it has bytes to send,
        // the authentication's among them: the loop wakes when the socket
        // takes them (writeOnce), and only while there are some.
        _watch.wantWritable(writeWanted() != nullptr);
        break;
    }
}

} // namespace platform::dbus
