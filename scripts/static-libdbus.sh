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

# Changing how the archive is built changes this, which rebuilds old caches.
recipe="1 autotools, static, client library alone, no expat"
cache=${OBERLUNE_CACHE:-/var/cache/oberlune}
export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
export DEB_CFLAGS_MAINT_STRIP=-g

source_version() {
    dpkg-query -W -f='${source:Version}' libdbus-1-dev 2>/dev/null
}

prefix_for() {
    echo "$cache/dbus-${1//:/_}"
}

if [ "${1:-}" = --prefix ]; then
    version=$(source_version) || { echo "libdbus-1-dev is not installed" >&2; exit 1; }
    prefix_for "$version"
    exit 0
fi
[ $# -eq 0 ] || { echo "usage: $0 [--prefix]" >&2; exit 2; }

ensure_packages libdbus-1-dev
version=$(source_version)
prefix=$(prefix_for "$version")
stamp=$prefix/.recipe

flags() {
    echo "$recipe; CFLAGS=$(dpkg-buildflags --get CFLAGS) CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)"
}

fresh() {
    [ -f "$prefix/lib/libdbus-1.a" ] && [ -f "$stamp" ] && command -v dpkg-buildflags >/dev/null &&
        [ "$(cat "$stamp")" = "$(flags)" ]
}
fresh && exit 0

ensure_packages dpkg-dev gcc make pkg-config xz-utils

if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
    echo "Cannot write the cache $cache. Run this as root, or choose another cache:" >&2
    echo "  sudo bash $0        or        OBERLUNE_CACHE=\$HOME/.cache/oberlune bash $0" >&2
    echo "(and configure CMake with the same OBERLUNE_CACHE in its environment)" >&2
    exit 1
fi

exec 9>"$cache/dbus.lock"
flock -w 600 9 || { echo "Timed out waiting for another libdbus build ($cache/dbus.lock)" >&2; exit 1; }
fresh && exit 0

work=$(mktemp -d)
staging=$prefix.staging.$$
trap 'rm -rf "$work" "$staging"' EXIT

started=$(date +%s)
echo "Building a static libdbus-1 $version in $prefix" >&2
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
flags >"$staging/.recipe"
echo "$built" >"$staging/source-version"
rm -rf "$prefix"
mv "$staging" "$prefix"
echo "Built $prefix/lib/libdbus-1.a in $(( $(date +%s) - started )) s" >&2
