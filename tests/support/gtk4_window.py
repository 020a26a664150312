#!/usr/bin/python3
# A real GTK 4 application with one window, for the tests' desktops.
#
#   gtk4_window.py NAME [--application-id ID] [--title TITLE] [--plain]
#
# NAME is the program name, which GTK 4 makes both parts of the X11
# WM_CLASS and gives the accessibility registry as the application's name,
# as a program installed under that name would have it. It is a
# Gtk.Application: with --application-id it owns ID on the session bus,
# GTK 4 gives its window ID as its Wayland app_id and its
# _GTK_APPLICATION_ID on X11, and it presents its window again when
# activated; without one it is not unique, needs no bus, and its app_id is
# the program name. With --plain it is no Gtk.Application at all, only a
# window and GLib's main loop, as small programs are written. It prints
# "shown" once the window is mapped, "activated" when asked to come forward
# again, and ends when a line "exit" or the end of its standard input
# comes, or its window is closed.
import argparse
import os
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

arguments = argparse.ArgumentParser()
arguments.add_argument("name")
arguments.add_argument("--application-id")
arguments.add_argument("--title")
arguments.add_argument("--plain", action="store_true")
options = arguments.parse_args()

GLib.set_prgname(options.name)
loop = GLib.MainLoop()
application = None
windows = []


def quit_all():
    if application:
        application.quit()
    else:
        loop.quit()


def on_input(fd, condition):
    line = os.read(fd, 4096) if condition & GLib.IO_IN else b""
    if not line or b"exit" in line:
        quit_all()
        return False
    return True


def show(app=None):
    window = Gtk.ApplicationWindow(application=app) if app else Gtk.Window()
    window.set_title(options.title or options.name)
    window.set_default_size(320, 200)
    window.connect("map", lambda *_: print("shown", flush=True))
    window.connect("close-request", lambda *_: quit_all() or False)
    windows.append(window)
    window.present()


# As a GTK 4 application would: the first activation opens its window, a
# later one (org.freedesktop.Application.Activate) presents it again.
def activate(app):
    if windows:
        print("activated", flush=True)
        windows[0].present()
    else:
        show(app)


GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_input)
if options.plain:
    Gtk.init()
    show()
    loop.run()
else:
    flags = Gio.ApplicationFlags.FLAGS_NONE if options.application_id else Gio.ApplicationFlags.NON_UNIQUE
    application = Gtk.Application(application_id=options.application_id, flags=flags)
    application.connect("activate", activate)
    sys.exit(application.run([sys.argv[0]]))
