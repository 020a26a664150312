# Sourced by the other scripts: makes sure the Debian packages named in
# "$@" are installed. As root it installs what is missing with apt-get;
# otherwise it prints the apt-get line to run and fails.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}" >&2
        apt-get update -q </dev/null >&2 &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null >&2
    else
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        return 1
    fi
}

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libplist-dev libxcb1-dev libwayland-dev libwayland-bin libffi-dev libdbus-1-dev)
# util-linux: setpriv and unshare, for the launcher run as another user and
# in a mount namespace of its own.
TEST_PACKAGES=(googletest libgtest-dev xvfb openbox x11-utils util-linux)
# tests/X11LauncherTest.cpp, X11WorkspaceTest.cpp: installers as real
# toolkits make their windows (xterm -class, a Tk main window and dialog,
# Qt 5 and GTK 4 applications in Python).
TEST_PACKAGES+=(xterm tk python3-pyqt5 gir1.2-gtk-4.0)
# tests/ToolkitSuiteTest.cpp: Quillmere and Oberlune as GTK 4, Qt 5 and
# terminal applications on each desktop: Qt 5 on Wayland (qtwayland5,
# below), and foot, the terminal whose --app-id names it on Wayland as
# xterm's -class does on X11.
TEST_PACKAGES+=(foot)

# tests/X11ManagersTest.cpp: the window managers of GNOME (gnome-shell and
# mutter), KDE (kwin-x11), MATE (marco, whose settings schemas come with
# mate-settings-daemon-common), Cinnamon (muffin, schemas from
# cinnamon-settings-daemon), XFCE (xfwm4), and fluxbox, i3 and awesome, each
# with a session bus of its own (dbus-daemon); Quillmere as a GTK 3
# application in Python; gdbus asks gnome-shell whether its overview is
# open, and xdotool types the Escape that leaves it.
WINDOW_MANAGER_PACKAGES=(gnome-shell mutter kwin-x11 marco mate-settings-daemon-common muffin cinnamon-settings-daemon
    xfwm4 fluxbox i3-wm awesome dbus-daemon libglib2.0-bin python3-gi gir1.2-gtk-3.0 xdotool)
TEST_PACKAGES+=("${WINDOW_MANAGER_PACKAGES[@]}")

# The static libplist, libwayland-client and libdbus-1 that the launcher
# links in (scripts/static-libplist.sh, scripts/static-libwayland.sh,
# scripts/static-libdbus.sh): built once
# into their cache when missing. Without them CMake falls back to the
# shared libraries and warns.
ensure_static_libraries() {
    bash "$(dirname "${BASH_SOURCE[0]}")/static-libplist.sh" &&
        bash "$(dirname "${BASH_SOURCE[0]}")/static-libwayland.sh" &&
        bash "$(dirname "${BASH_SOURCE[0]}")/static-libdbus.sh"
}

# The Wayland sessions of the tests: real wlroots compositors (sway, phoc)
# and KWin (kwin-wayland, KDE Plasma's compositor) run headless as an
# unprivileged user (setpriv; useradd makes the user) inside
# dbus-run-session, XWayland to show that the launcher never starts it,
# real GTK3 applications written in Python, and dbus-send to run the
# tests' own KWin scripts. GNOME Shell's Wayland session (gnome-shell,
# among the window managers) runs in a mount namespace of its own
# (unshare), with the accessibility bus and registry (at-spi2-core), and is
# asked about its windows with gdbus, its settings set with gsettings
# (libglib2.0-bin).
WAYLAND_TEST_PACKAGES=(sway phoc kwin-wayland xwayland dbus-daemon dbus-bin python3 python3-gi gir1.2-gtk-3.0 util-linux passwd
    at-spi2-core libglib2.0-bin)
TEST_PACKAGES+=("${WAYLAND_TEST_PACKAGES[@]}")
# tests/GnomeLauncherTest.cpp: Oberlune as a Qt 5 application on Wayland
# in GNOME Shell's session, and tests/ToolkitSuiteTest.cpp: Quillmere and
# Oberlune as Qt 5 applications on the other Wayland desktops (Qt 5 and
# GTK 4 themselves are above).
TEST_PACKAGES+=(qtwayland5)

# The medium maker (scripts/make-medium.sh): xorriso writes the ISO image,
# dosfstools and mtools the FAT image, without root or mounts. Its tests
# also read ELF headers (binutils), trace the autorun script (strace), run
# it with busybox alone and make a real file system on a loop device
# (e2fsprogs); scripts/test.sh installs them with the other test packages.
MEDIUM_PACKAGES=(xorriso dosfstools mtools)
MEDIUM_TEST_PACKAGES=("${MEDIUM_PACKAGES[@]}" binutils strace e2fsprogs util-linux busybox)
TEST_PACKAGES+=("${MEDIUM_TEST_PACKAGES[@]}")
# The desktops of the next Debian release, for the desktop tests run there
# (scripts/debian-desktop.sh, tests/debian13): its compositors and window
# managers, Xvfb and XWayland, the session and accessibility buses, GTK 3
# and 4 and Qt 5 for Python, xterm and foot, and what the tests drive them
# with; and the libraries the tests built here link, under the same names.
DESKTOP_SYSTEM_PACKAGES=(sway phoc kwin-wayland xwayland gnome-shell mutter kwin-x11 marco mate-settings-daemon-common
    muffin cinnamon-settings-daemon xfwm4 fluxbox i3-wm awesome openbox xvfb x11-utils dbus-daemon dbus-bin
    libglib2.0-bin python3 python3-gi gir1.2-gtk-3.0 gir1.2-gtk-4.0 python3-pyqt5 at-spi2-core xdotool util-linux
    passwd xterm foot tk libxcb1 libwayland-server0 libwayland-client0 libdbus-1-3)
# Qt 5 on Wayland, for the GNOME tests' Qt Oberlune and the toolkit
# suite's Qt windows.
DESKTOP_SYSTEM_PACKAGES+=(qtwayland5)
# Making it needs debootstrap (scripts/debian-chroot.sh).
TEST_PACKAGES+=(debootstrap debian-archive-keyring)

# The two-launcher tests give each launcher a read-only view of its medium
# with unshare (util-linux) and mount.
TEST_PACKAGES+=(util-linux mount)

# tests/media: Debian's kernel booted under QEMU with udisks2 inside, and the tools that make the images.
# The kernel itself is no package here: tests/media/build-initrd.sh fetches it into the project's cache
# rather than install it, which would change what the machine boots.
# No busybox here: busybox and busybox-static replace each other, either will do, and run-in-guest.sh
# installs one only when neither is there.
MEDIA_PACKAGES=(qemu-system-x86 kmod cpio udisks2 polkitd dbus udev util-linux
    dosfstools mtools xorriso exfatprogs ntfs-3g udftools)
