#!/usr/bin/python3
# A real Qt 5 application with one window, for the tests' desktops.
#
#   qt_window.py NAME [--desktop-file-name FILE] [--executable EXE] [--title TITLE]
#
# NAME is the application's name (QCoreApplication.setApplicationName). Qt 5
# forms the X11 WM_CLASS from the executable's name (the instance: argv[0]
# less its folder) and the application's name (the class); EXE stands for
# the name of the executable, which for a script would be the script's
# own. On Wayland the app_id is the desktop file name
# (QGuiApplication.setDesktopFileName, less ".desktop"), or without one the
# name of the program file, here the Python interpreter's; on X11 Qt 5
# puts the desktop file name on no window. The platform is Qt's own
# choice, QT_QPA_PLATFORM (xcb or wayland) names it. It prints "shown" once
# the window is shown and ends when a line "exit" or the end of its
# standard input comes.
import argparse
import os
import sys

from PyQt5.QtCore import QCoreApplication, QSocketNotifier
from PyQt5.QtGui import QGuiApplication
from PyQt5.QtWidgets import QApplication, QWidget

arguments = argparse.ArgumentParser()
arguments.add_argument("name")
arguments.add_argument("--desktop-file-name")
arguments.add_argument("--executable")
arguments.add_argument("--title")
options = arguments.parse_args()

QCoreApplication.setApplicationName(options.name)
if options.desktop_file_name:
    QGuiApplication.setDesktopFileName(options.desktop_file_name)
app = QApplication([options.executable or sys.argv[0]])


class Window(QWidget):
    def showEvent(self, event):
        print("shown", flush=True)
        super().showEvent(event)


def on_input():
    line = os.read(sys.stdin.fileno(), 4096)
    if not line or b"exit" in line:
        app.quit()


notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
notifier.activated.connect(on_input)
window = Window()
window.setWindowTitle(options.title or options.name)
window.resize(320, 200)
window.show()
sys.exit(app.exec_())
