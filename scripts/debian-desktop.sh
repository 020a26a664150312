#!/usr/bin/env bash
# Makes sure a Debian system of the given suite with its desktops exists
# (the compositors, window managers and toolkits the desktop tests start:
# DESKTOP_SYSTEM_PACKAGES in scripts/packages.sh), and prints its root. It
# is the minimal system of scripts/debian-chroot.sh with those packages
# added, made once into the cache and reused. Each recipe (the package list,
# ...) has a system of its own, named by its hash: a checkout with another
# list makes its own beside, and never replaces one that tests of another
# checkout may be running in. Systems of other recipes that no process is
# inside are removed once a new one is made.
#
# The tests built here run inside it unchanged (tests/debian13/in-system.sh),
# so the one library they need that a later release renamed, libplist of
# this machine's release, is added from this machine's own package.
# Usage: scripts/debian-desktop.sh SUITE        (trixie, ...)
# Needs root. OBERLUNE_CACHE overrides /var/cache/oberlune.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/unmount-below.sh

suite=${1:-}
[[ $suite =~ ^[a-z]+$ ]] || { echo "usage: $0 SUITE   (a Debian suite name such as trixie)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0: making a Debian system needs root" >&2; exit 1; }

chroots=${OBERLUNE_CACHE:-/var/cache/oberlune}/chroots
plist_version=$(dpkg-query -W -f='${Version}' libplist3 2>/dev/null || true)
[ -n "$plist_version" ] || { echo "$0: libplist3 is not installed here" >&2; exit 1; }
# The user the desktop sessions of the tests run as
# (tests/helpers/WaylandCompositor.cpp), made with the system: tests that
# start side by side inside it would otherwise each make it at once.
session_user=oberlune-wayland
recipe="$suite ${DESKTOP_SYSTEM_PACKAGES[*]} libplist3=$plist_version user=$session_user"
root=$chroots/$suite-desktop-$(printf '%s' "$recipe" | sha256sum | cut -c1-12)
stamp=$root/.oberlune-desktop

healthy() {
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ] &&
        timeout 20 chroot "$root" /bin/sh -c 'command -v Xvfb >/dev/null' 2>/dev/null
}

mkdir -p "$chroots"
exec 9>"$root.lock"
flock -w 1800 9 || { echo "$0: timed out waiting for another run making $suite-desktop" >&2; exit 1; }

if healthy; then
    echo "$root"
    exit 0
fi

minimal=$(bash scripts/debian-chroot.sh "$suite")
new=$chroots/.$(basename "$root").new
log=$root.log
cleanup() {
    unmount_below "$new"
    rm -rf --one-file-system "$new"
}
trap cleanup EXIT
cleanup

started=$(date +%s)
echo "Making the $suite desktop system in $root (log: $log)" >&2
cp -a "$minimal" "$new"
rm -f "$new/.oberlune-chroot"
cp /etc/resolv.conf "$new/etc/resolv.conf" 2>/dev/null || true
# The packages' scripts want /proc and /dev; policy-rc.d keeps them from
# starting the services they install, in a system nobody boots.
mount -t proc proc "$new/proc"
mount --rbind /dev "$new/dev"
printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
chmod 755 "$new/usr/sbin/policy-rc.d"
plist_deb=$(mktemp -d)
(cd "$plist_deb" && apt-get download -q "libplist3=$plist_version" >>"$log" 2>&1) ||
    { echo "$0: cannot download libplist3 $plist_version" >&2; exit 1; }
cp "$plist_deb"/libplist3_*.deb "$new/tmp/libplist3.deb"
rm -rf "$plist_deb"
if ! {
    chroot "$new" apt-get update -q &&
        DEBIAN_FRONTEND=noninteractive chroot "$new" apt-get install -y -q --no-install-recommends \
            "${DESKTOP_SYSTEM_PACKAGES[@]}" &&
        chroot "$new" dpkg -i /tmp/libplist3.deb &&
        chroot "$new" useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$session_user"
} </dev/null >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "$0: installing the desktops into the $suite system failed" >&2
    exit 1
fi
rm -f "$new/tmp/libplist3.deb"
chroot "$new" apt-get clean
unmount_below "$new"
echo "$recipe" >"$new/.oberlune-desktop"

unmount_below "$root"
rm -rf --one-file-system "$root"
mv "$new" "$root"
# Whether a process has its root inside system $1: tests run there chroot.
in_use() {
    local link
    for link in /proc/[0-9]*/root; do
        case "$(readlink "$link" 2>/dev/null)" in "$1" | "$1"/*) return 0 ;; esac
    done
    return 1
}
for other in "$chroots/$suite-desktop" "$chroots/$suite-desktop"-*; do
    [ -d "$other" ] && [ "$other" != "$root" ] || continue
    in_use "$other" && continue
    unmount_below "$other"
    rm -rf --one-file-system "$other"
    rm -f "$other.lock" "$other.log"
done
echo "Made the $suite desktop system in $(($(date +%s) - started)) s ($(du -sh --one-file-system "$root" | cut -f1))" >&2
healthy || { echo "$0: the new $suite desktop system in $root does not run" >&2; exit 1; }
echo "$root"
