#include "platform/dbus/BusConnecting.h"

#include "platform/posix/Descriptor.h"
#include "platform/posix/SignalFreeThread.h"

#include <dbus/dbus.h>

#include <cstdint>
#include <mutex>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform::dbus {

struct BusConnecting::Shared {
    std::mutex lock;
    bool abandoned = false;
    DBusConnection* made = nullptr;
    Descriptor ready { eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) };
};

namespace {
void discard(DBusConnection* connection)
{
    if (!connection)
        return;
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}
} // namespace

BusConnecting::BusConnecting(std::string address, Done done)
    : _shared(std::make_shared<Shared>())
    , _done(std::move(done))
{
    if (!_shared->ready)
        return;
    // libdbus's own locks, for the connection made on one thread and used
    // on another.
    if (!dbus_threads_init_default())
        return;
    _watch = RunLoop::main().watch(_shared->ready.get(), { .readable = [this] { finish(); } });
    if (!_watch)
        return;
    try {
        startSignalFreeThread([shared = _shared, address = std::move(address)] {
            DBusError error;
            dbus_error_init(&error);
            // A private connection: libdbus keeps no shared one behind our
            // back, and its socket, made close-on-exec and non-blocking by
            // libdbus, is ours alone to read.
            auto* made = dbus_connection_open_private(address.c_str(), &error);
            dbus_error_free(&error);
            if (made)
                // A bus that goes away ends nothing but our use of it.
                dbus_connection_set_exit_on_disconnect(made, FALSE);
            std::lock_guard hold(shared->lock);
            if (shared->abandoned) {
                discard(made);
                return;
            }
            shared->made = made;
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = write(shared->ready.get(), &one, sizeof one);
        }).detach();
    } catch (const std::system_error&) {
        _watch.reset();
    }
}

BusConnecting::~BusConnecting()
{
    _watch.reset();
    std::lock_guard hold(_shared->lock);
    _shared->abandoned = true;
    discard(std::exchange(_shared->made, nullptr));
}

void BusConnecting::finish()
{
    std::uint64_t count;
    if (read(_shared->ready.get(), &count, sizeof count) != static_cast<ssize_t>(sizeof count))
        return;
    _watch.reset();
    DBusConnection* made;
    {
        std::lock_guard hold(_shared->lock);
        made = std::exchange(_shared->made, nullptr);
        _shared->abandoned = true;
    }
    // A copy: the call may destroy this object, and with it _done.
    auto done = _done;
    done(made);
}

} // namespace platform::dbus
