# An installer's windows as Tk makes them: the main window, of the class
# its program name gives (wish tk_installer.tcl -name oberlune: Oberlune),
# and a moment later a dialog transient for it, of Tk's own class
# Toplevel. Tk tells neither its process (_NET_WM_PID) nor a client leader. Prints "dialog"
# once the dialog is up; ends at the first line, or the end, of its
# standard input.
wm title . "Installer"
label .l -text "Installing"
pack .l
after 200 {
    toplevel .d
    wm title .d "Question"
    wm transient .d .
    label .d.l -text "Continue?"
    pack .d.l
    update
    puts dialog
    flush stdout
}
fileevent stdin readable exit
