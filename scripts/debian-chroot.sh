#!/usr/bin/env bash
# Makes sure a minimal Debian system of the given suite exists, made with
# `debootstrap --variant=minbase` into a cache outside the source tree, and
# prints its root. It is made once and reused; one left incomplete or
# broken (it no longer runs its own shell) is made again.
# Usage: scripts/debian-chroot.sh SUITE        (bookworm, trixie, ...)
# Needs root. OBERLUNE_CACHE overrides /var/cache/oberlune.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/unmount-below.sh

suite=${1:-}
[[ $suite =~ ^[a-z]+$ ]] || { echo "usage: $0 SUITE   (a Debian suite name such as bookworm)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0: making and entering a chroot needs root" >&2; exit 1; }

mirror=http://deb.debian.org/debian
chroots=${OBERLUNE_CACHE:-/var/cache/oberlune}/chroots
root=$chroots/$suite
# Written last, so that its presence says the system was made whole; a
# change here (another mirror, variant) makes the system again.
stamp=$root/.oberlune-chroot
recipe="debootstrap --variant=minbase $suite $mirror"

healthy() {
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ] &&
        grep -qx "VERSION_CODENAME=$suite" "$root/etc/os-release" 2>/dev/null &&
        timeout 20 chroot "$root" /bin/sh -c 'exit 0' 2>/dev/null
}


mkdir -p "$chroots"
exec 9>"$chroots/$suite.lock"
flock -w 1200 9 || { echo "$0: timed out waiting for another run making $suite" >&2; exit 1; }

if healthy; then
    echo "$root"
    exit 0
fi

ensure_packages debootstrap debian-archive-keyring
[ ! -e "$root" ] || echo "The $suite system in $root is incomplete or broken; making it again" >&2

new=$chroots/.$suite.new
log=$chroots/$suite.log
cleanup() {
    unmount_below "$new"
    rm -rf --one-file-system "$new"
}
trap cleanup EXIT
cleanup

started=$(date +%s)
echo "Making a minimal $suite system in $root (log: $log)" >&2
if ! timeout 1200 debootstrap --variant=minbase "$suite" "$new" "$mirror" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "$0: debootstrap of $suite failed" >&2
    exit 1
fi
unmount_below "$new"
echo "$recipe" >"$new/.oberlune-chroot"

unmount_below "$root"
rm -rf --one-file-system "$root"
mv "$new" "$root"
echo "Made $suite in $(($(date +%s) - started)) s" >&2
healthy || { echo "$0: the new $suite system in $root does not run" >&2; exit 1; }
echo "$root"
