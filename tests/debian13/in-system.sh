#!/usr/bin/env bash
# Runs COMMAND inside the Debian system of SUITE with its desktops
# (scripts/debian-desktop.sh), with the source tree and the build tree at
# the same paths as here, so that the tests and the launcher built on this
# machine run there unchanged against that release's compositors, window
# managers and toolkits. The mounts are made in a mount namespace of the
# command's own, so they go with it however it ends.
# Usage: tests/debian13/in-system.sh SUITE SOURCE_DIR BUILD_DIR -- COMMAND [ARGS...]
set -euo pipefail
[ $# -ge 5 ] && [ "$4" = -- ] || { echo "usage: $0 SUITE SOURCE_DIR BUILD_DIR -- COMMAND [ARGS...]" >&2; exit 2; }
suite=$1 source=$(realpath "$2") build=$(realpath "$3")
shift 4
if [ "$(id -u)" -ne 0 ]; then
    # Making the system and entering it need root.
    [ "${CI:-}" != true ] || { echo "$0: needs root" >&2; exit 1; }
    echo "skipped: needs root"
    exit 0
fi
root=$(bash "$source/scripts/debian-desktop.sh" "$suite")

inner=$(cat <<'INNER'
set -euo pipefail
root=$1 source=$2 build=$3
shift 3
mount --make-rprivate /
# Its root a mount point of its own, as a booted system's is, so that the
# tests' own mount namespaces can be made inside.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
# As a booted system has it: X servers (XWayland among them) refuse one
# that a session user made.
mkdir -m 1777 "$root/tmp/.X11-unix"
mkdir -p "$root/run"
mount -t tmpfs -o mode=755 tmpfs "$root/run"
for tree in "$source" "$build"; do
    mkdir -p "$root$tree"
    mount --bind "$tree" "$root$tree"
done
exec chroot "$root" /usr/bin/env -C "$build" "$@"
INNER
)
exec unshare --mount --fork -- /bin/bash -c "$inner" in-system "$root" "$source" "$build" "$@"
