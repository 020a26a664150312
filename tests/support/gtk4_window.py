#!/usr/bin/python3
# A real GTK 4 application (a Gtk.Application) with one window, for the
# tests' desktops.
#
#   gtk4_window.py NAME [--application-id ID] [--title TITLE]
#
# NAME is the program name, which GTK 4 makes both parts of the X11
# WM_CLASS, as a program installed under that name would have it. With --application-id the application
# owns ID on the session bus, and GTK 4 gives its window ID as its Wayland
# app_id and its _GTK_APPLICATION_ID on X11; without one it is not unique,
# needs no bus, and its app_id is the program name. It prints "shown" once
# the window is mapped, "activated" when asked to come forward again, and
# ends when a line "exit" or the end of its standard input comes.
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
options = arguments.parse_args()

GLib.set_prgname(options.name)
flags = Gio.ApplicationFlags.FLAGS_NONE if options.application_id else Gio.ApplicationFlags.NON_UNIQUE
application = Gtk.Application(application_id=options.application_id, flags=flags)
windows = []


def on_input(fd, condition):
    line = os.read(fd, 4096) if condition & GLib.IO_IN else b""
    if not line or b"exit" in line:
        application.quit()
        return False
    return True


# As a GTK 4 application would: the first activation opens its window, a
# later one (org.freedesktop.Application.Activate) presents it again.
def activate(app):
    if windows:
        print("activated", flush=True)
        windows[0].present()
        return
    window = Gtk.ApplicationWindow(application=app, title=options.title or options.name)
    window.set_default_size(320, 200)
    window.connect("map", lambda *_: print("shown", flush=True))
    windows.append(window)
    window.present()


def startup(app):
    # Held by its input, not by its window: a window closed by the desktop
    # ends it as well.
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_input)


application.connect("startup", startup)
application.connect("activate", activate)
sys.exit(application.run([sys.argv[0]]))
