#!/usr/bin/python3
# A Qt 5 application whose name is argv[1], with one window of that title,
# until it is ended. Qt takes the class part of WM_CLASS from the
# application's name.
import sys

from PyQt5.QtCore import QCoreApplication
from PyQt5.QtWidgets import QApplication, QWidget

QCoreApplication.setApplicationName(sys.argv[1])
app = QApplication(sys.argv[:1])
window = QWidget()
window.setWindowTitle(sys.argv[1])
window.show()
app.exec_()
