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
# The system's root a mount of its own, as a root is: tests that make a
# mount namespace of their own inside (unshare --mount) change its
# propagation, which only a mount point has.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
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
