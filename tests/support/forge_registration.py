#!/usr/bin/python3
# Plays a peer on the accessibility bus, as any program in the session may.
#
#   forge_registration.py signal LAUNCHER_PID NAME
#       Not being the registry, tells the process LAUNCHER_PID alone, as
#       the registry tells everyone, that an application called NAME (this
#       one) has just registered. Prints "sent" once the signal is out,
#       then answers for NAME until its standard input ends; ends with 1
#       when the launcher is not on the bus within 20 s.
#
#   forge_registration.py register COUNT NAME
#       Registers with the real registry COUNT times over, each time
#       leaving again at once, as an application called NAME: COUNT
#       launches for whoever listens. Prints "sent" once all are out, then
#       answers for NAME until its standard input ends. Says "asked PID
#       COUNT" as soon as the peer in process PID has asked COUNT times,
#       and at the end, a line each, "asked PID TIMES": how often each
#       peer asked in all.
#
# Runs in the session that DBUS_SESSION_BUS_ADDRESS names.
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ROOT = "/org/a11y/atspi/accessible/root"
REGISTRY = "org.a11y.atspi.Registry"

session = Gio.bus_get_sync(Gio.BusType.SESSION)
address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                            GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1).unpack()[0]
bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)


def call(method, arguments, reply):
    return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, arguments,
                         GLib.VariantType(reply), Gio.DBusCallFlags.NONE, -1).unpack()[0]


def names_of_processes():
    found = {}
    for name in call("ListNames", None, "(as)"):
        if name.startswith(":"):
            try:
                found[call("GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")] = name
            except GLib.Error:
                pass
    return found


ACCESSIBLE = Gio.DBusNodeInfo.new_for_xml("""<node><interface name="org.a11y.atspi.Accessible">
  <property name="Name" type="s" access="read"/></interface></node>""").interfaces[0]


def pid_of(sender):
    try:
        return call("GetConnectionUnixProcessID", GLib.Variant("(s)", (sender,)), "(u)")
    except GLib.Error:
        return None


def serve(name, path, count=None):
    """Answers for NAME at PATH; returns who asked how often, by sender."""
    asked = {}

    def answer(connection, sender, *_):
        asked[sender] = asked.get(sender, 0) + 1
        if asked[sender] == count:
            print("asked", pid_of(sender), count, flush=True)
        return GLib.Variant("s", name)

    bus.register_object(path, ACCESSIBLE, None, answer, None)
    return asked


def serve_until_input_ends():
    loop = GLib.MainLoop()
    threading.Thread(target=lambda: (sys.stdin.read(), GLib.idle_add(loop.quit)), daemon=True).start()
    loop.run()


def signal(launcher_pid, name):
    path = "/org/oberlune/forged"
    serve(name, path)
    deadline = time.monotonic() + 20
    while launcher_pid not in names_of_processes():
        if time.monotonic() > deadline:
            sys.exit(1)
        time.sleep(0.05)
    child = GLib.Variant("(so)", (bus.get_unique_name(), path))
    bus.emit_signal(names_of_processes()[launcher_pid], ROOT, "org.a11y.atspi.Event.Object", "ChildrenChanged",
                    GLib.Variant("(siiva{sv})", ("add", 0, 0, child, {})))
    bus.flush_sync(None)
    print("sent", flush=True)
    serve_until_input_ends()


def register(count, name):
    path = "/org/oberlune/forged"
    asked = serve(name, path, count)
    plug = GLib.Variant("((so))", ((bus.get_unique_name(), path),))
    # Sent without waiting for each answer: the registry takes them in
    # order, as fast as it can.
    for member in ("Embed", "Unembed") * count:
        message = Gio.DBusMessage.new_method_call(REGISTRY, ROOT, "org.a11y.atspi.Socket", member)
        message.set_body(plug)
        message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        bus.send_message(message, Gio.DBusSendMessageFlags.NONE)
    bus.flush_sync(None)
    # Once the registry has taken the last of them, it has told them all.
    bus.call_sync(REGISTRY, ROOT, "org.a11y.atspi.Accessible", "GetChildren", None, None, Gio.DBusCallFlags.NONE, -1)
    print("sent", flush=True)
    serve_until_input_ends()
    for sender, times in asked.items():
        print("asked", pid_of(sender), times, flush=True)


if sys.argv[1] == "signal":
    signal(int(sys.argv[2]), sys.argv[3])
elif sys.argv[1] == "register":
    register(int(sys.argv[2]), sys.argv[3])
else:
    sys.exit(2)
