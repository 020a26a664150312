#!/usr/bin/env bash
# Builds libplist as a static archive from Debian's own source package, for
# the release launcher to link in. Debian ships libplist only as a shared
# library whose name changes between releases (libplist-2.0.so.3 in Debian
# 12, .so.4 in 13), so a launcher linked against it starts only where that
# very one is installed.
#
# The archive is the source version of the installed libplist-dev, the one
# whose headers the launcher is compiled against, built the way Debian
# builds it (the compiler flags of its package, less debugging information,
# plus -fPIC for a position-independent launcher and one section per
# function so that the linker drops what the launcher never calls). It goes
# to a cache outside the source tree, one
# folder per source version:
#     ${OBERLUNE_CACHE:-/var/cache/oberlune}/libplist-<version>/
#         lib/libplist-2.0.a  include/plist/plist.h  lib/pkgconfig/libplist-2.0.pc
# and is built only when that folder is missing or was made by another
# recipe.
#
# Usage: scripts/static-libplist.sh            make sure the archive exists
#        scripts/static-libplist.sh --prefix   print the cache folder and stop
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/debian-source.sh

# Changing how the archive is built changes this, which rebuilds old caches.
recipe="1 autotools, static only, C library alone"
cache=${OBERLUNE_CACHE:-/var/cache/oberlune}
# The package's own choice (debian/rules), without the debugging
# information and the build-path mapping, which would make the flags, and
# so the cache key, differ from one clone's folder to the next.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
export DEB_CFLAGS_MAINT_STRIP=-g

source_version() {
    dpkg-query -W -f='${source:Version}' libplist-dev 2>/dev/null
}

prefix_for() {
    # An epoch's colon has no business in a folder name.
    echo "$cache/libplist-${1//:/_}"
}

if [ "${1:-}" = --prefix ]; then
    version=$(source_version) || { echo "libplist-dev is not installed" >&2; exit 1; }
    prefix_for "$version"
    exit 0
fi
[ $# -eq 0 ] || { echo "usage: $0 [--prefix]" >&2; exit 2; }

ensure_packages libplist-dev
version=$(source_version)
prefix=$(prefix_for "$version")
stamp=$prefix/.recipe

flags() {
    # What the archive depends on besides the source: a change of compiler
    # flags (a new dpkg-dev) makes a different archive.
    echo "$recipe; CFLAGS=$(dpkg-buildflags --get CFLAGS) CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)"
}

fresh() {
    [ -f "$prefix/lib/libplist-2.0.a" ] && [ -f "$stamp" ] && command -v dpkg-buildflags >/dev/null &&
        [ "$(cat "$stamp")" = "$(flags)" ]
}
fresh && exit 0

ensure_packages dpkg-dev gcc g++ make autoconf automake libtool autoconf-archive pkg-config bzip2 xz-utils

if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
    echo "Cannot write the cache $cache. Run this as root, or choose another cache:" >&2
    echo "  sudo bash $0        or        OBERLUNE_CACHE=\$HOME/.cache/oberlune bash $0" >&2
    echo "(and configure CMake with the same OBERLUNE_CACHE in its environment)" >&2
    exit 1
fi

# One build at a time: two builds into the same folder would trample
# each other, and the second finds the first one's archive afterwards.
exec 9>"$cache/libplist.lock"
flock -w 600 9 || { echo "Timed out waiting for another libplist build ($cache/libplist.lock)" >&2; exit 1; }
fresh && exit 0

work=$(mktemp -d)
staging=$prefix.staging.$$
trap 'rm -rf "$work" "$staging"' EXIT

started=$(date +%s)
echo "Building a static libplist $version in $prefix" >&2
tree=$(fetch_debian_source libplist "$version" "$work")

cflags="$(dpkg-buildflags --get CFLAGS) -fPIC -ffunction-sections -fdata-sections"
(
    cd "$tree"
    autoreconf -fi >"$work/autoreconf.log" 2>&1 || { tail -n 30 "$work/autoreconf.log" >&2; exit 1; }
    # configure would take clang over gcc when it finds one; the choice
    # must not depend on what else happens to be installed.
    ./configure -q --prefix="$prefix" --disable-shared --enable-static --without-cython \
        CC=gcc CXX=g++ CFLAGS="$cflags" CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)" \
        >"$work/configure.log" 2>&1 || { tail -n 30 "$work/configure.log" >&2; exit 1; }
    make -s -j "$(nproc)" -C libcnary >&2
    make -s -j "$(nproc)" -C src libplist-2.0.la >&2
)

mkdir -p "$staging/lib/pkgconfig" "$staging/include/plist"
cp "$tree/src/.libs/libplist-2.0.a" "$staging/lib/"
cp "$tree/include/plist/plist.h" "$staging/include/plist/"
cp "$tree/src/libplist-2.0.pc" "$staging/lib/pkgconfig/"
flags >"$staging/.recipe"
rm -rf "$prefix"
mv "$staging" "$prefix"
echo "Built $prefix/lib/libplist-2.0.a in $(( $(date +%s) - started )) s" >&2
