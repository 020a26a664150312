#!/usr/bin/python3
# A real Qt 5 application with one window, for the GNOME tests.
#
#   gnome_qt_window.py NAME
#
# NAME is its application name, which Qt gives the accessibility registry
# as the application's name (and, on X11, as the class of WM_CLASS); the
# window is titled NAME. It ends when a line "exit" or the end of its
# standard input comes. Qt's platform is QT_QPA_PLATFORM's.
import os
import sys

from PyQt5.QtCore import QCoreApplication, QSocketNotifier
from PyQt5.QtWidgets import QApplication, QWidget

QCoreApplication.setApplicationName(sys.argv[1])
app = QApplication(sys.argv[:1])
window = QWidget()
window.setWindowTitle(sys.argv[1])
window.resize(320, 200)
window.show()


def on_input():
    line = os.read(0, 4096)
    if not line or b"exit" in line:
        app.quit()


notifier = QSocketNotifier(0, QSocketNotifier.Read)
notifier.activated.connect(on_input)
sys.exit(app.exec_())
