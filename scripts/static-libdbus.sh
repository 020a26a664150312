#!/usr/bin/env bash
# Builds libdbus-1 as a static archive from Debian's own source package, for
# the release launcher to link in. Debian ships only the shared library, and
# a launcher that needs it does not start where none is installed.
#
# The archive is the source version of the installed libdbus-1-dev, whose
# headers the launcher is compiled against, built with the compiler flags of
# Debian's package, less debugging information, plus one section per
# function so that the linker drops what the launcher never calls. Only the
# client library is built (autotools, as Debian builds 1.14): no bus daemon,
# no tools, no tests, no documents, no systemd, SELinux, AppArmor or audit
# support, and no X11 autolaunch. The client library never parses XML, so
# configure is told that expat is there without asking pkg-config, and
# nothing of expat is linked. It goes to a cache outside the source tree,
# one folder per source version:
#     ${OBERLUNE_CACHE:-/var/cache/oberlune}/dbus-<version>/lib/libdbus-1.a
# and is built only when that folder is missing or was made by another
# recipe. When apt cannot fetch the installed revision (a security update
# whose source the mirror lacks), the newest other revision of the same
# upstream release is built instead: Debian's revisions of one release
# share their headers and their ABI. The folder's source-version names
# the revision built.
#
# Usage: scripts/static-libdbus.sh            make sure the archive exists
#        scripts/static-libdbus.sh --prefix   print the cache folder and stop
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/debian-source.sh
. scripts/static-archive.sh

name=dbus
dev_package=libdbus-1-dev
archive=lib/libdbus-1.a
recipe="1 autotools, static, client library alone, no expat"
static_archive_begin "$@"

ensure_packages dpkg-dev gcc make pkg-config xz-utils
static_archive_lock
upstream=${version#*:}
upstream=${upstream%-*}
built=$version
if ! tree=$(fetch_debian_source dbus "$version" "$work"); then
    other=$(apt-cache showsrc dbus 2>/dev/null | sed -n 's/^Version: //p' | grep -F -- "$upstream-" |
        grep -vxF -- "$version" | sort -V | tail -n 1)
    [ -n "$other" ] || exit 1
    echo "Building dbus $other instead, the same upstream release" >&2
    rm -rf "${work:?}"/*
    tree=$(fetch_debian_source dbus "$other" "$work")
    built=$other
fi

mkdir "$work/build"
(
    cd "$work/build"
    CC=gcc CFLAGS="$(dpkg-buildflags --get CFLAGS) -ffunction-sections -fdata-sections" \
        CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)" EXPAT_CFLAGS=" " EXPAT_LIBS=" " \
        "$tree/configure" --disable-shared --enable-static --with-pic --disable-systemd --disable-selinux \
        --disable-apparmor --disable-libaudit --disable-inotify --disable-kqueue --disable-launchd \
        --disable-tests --disable-modular-tests --disable-xml-docs --disable-doxygen-docs \
        --disable-ducktype-docs --disable-asserts --disable-verbose-mode --disable-x11-autolaunch \
        --without-x --disable-user-session >"$work/configure.log" 2>&1 ||
        { tail -n 30 "$work/configure.log" >&2; exit 1; }
    make -C dbus -j4 libdbus-1.la >"$work/make.log" 2>&1 ||
        { tail -n 30 "$work/make.log" >&2; exit 1; }
)

mkdir -p "$staging/lib"
cp "$work/build/dbus/.libs/libdbus-1.a" "$staging/lib/"
echo "$built" >"$staging/source-version"
static_archive_install
