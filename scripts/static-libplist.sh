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
. scripts/static-archive.sh

name=libplist
dev_package=libplist-dev
archive=lib/libplist-2.0.a
recipe="1 autotools, static only, C library alone"
static_archive_begin "$@"

ensure_packages dpkg-dev gcc g++ make autoconf automake libtool autoconf-archive pkg-config bzip2 xz-utils
static_archive_lock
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
static_archive_install
