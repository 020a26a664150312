# Sourced by the scripts that make Debian systems into the cache
# (debian-chroot.sh, debian-desktop.sh).
#
# unmount_below DIR: whatever is mounted below DIR (what debootstrap or a
# package's scripts mounted in a system being made, stopped midway),
# deepest first, so that removing DIR cannot reach into the host's /proc
# or /dev.
unmount_below() {
    local mounts
    mounts=$(awk -v top="$1" 'index($2, top "/") == 1 { print $2 }' /proc/self/mounts | sort -r)
    [ -z "$mounts" ] || xargs -r -d '\n' -n 1 umount -l <<<"$mounts"
}
