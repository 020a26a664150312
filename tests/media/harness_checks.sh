#!/usr/bin/env bash
# Runs inside the guest for harness_test.sh, as the media user, with the media
# that the test made mounted by udisks in this order: a FAT32 image, an ISO with
# Rock Ridge and Joliet, an ISO with Joliet only. Arguments: their three labels.
# Prints each failed check and ends with status 1 if there was one.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: harness_checks.sh FAT_LABEL ROCK_LABEL JOLIET_LABEL" >&2; exit 2; }
fat=$MEDIUM_1 rock=$MEDIUM_2 joliet=$MEDIUM_3
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Mount options as the kernel reports them: the mount's own, then the file
# system's, for the mount point $1.
mount_options() {
    awk -v target="$1" '$5 == target { for (i = 7; $i != "-"; i++); print $6 "," $(i + 3) }' /proc/self/mountinfo
}

has_option() {
    [[ ,$(mount_options "$1"), == *,$2,* ]]
}

[ "$MEDIUM_COUNT" = 3 ] || fail "MEDIUM_COUNT is $MEDIUM_COUNT"
[ "$(id -un)" = "$MEDIUM_USER" ] || fail "running as $(id -un), not $MEDIUM_USER"
[ "$(id -u)" != 0 ] || fail "running as root"
labels=("$@")
index=0
for target in "$fat" "$rock" "$joliet"; do
    expected=/media/$MEDIUM_USER/${labels[$index]}
    index=$((index + 1))
    [ "$target" = "$expected" ] || fail "medium $index is mounted on $target, not $expected"
    [ "$(stat -c %u "$target")" = "$(id -u)" ] || fail "$target belongs to uid $(stat -c %u "$target")"
    for option in ro nosuid nodev "uid=$(id -u)"; do
        has_option "$target" "$option" || fail "$target lacks $option: $(mount_options "$target")"
    done
    ! has_option "$target" noexec || fail "$target is noexec"
done

# What udisks asks for: no run bits on FAT beyond those of .exe, .com and
# .bat files; no run bits and owner-only reading on ISO 9660 without Rock
# Ridge, which records no modes.
for option in showexec flush; do
    has_option "$fat" "$option" || fail "$fat lacks $option: $(mount_options "$fat")"
done
for target in "$rock" "$joliet"; do
    for option in fmode=400 dmode=500 iocharset=utf8; do
        has_option "$target" "$option" || fail "$target lacks $option: $(mount_options "$target")"
    done
done
has_option "$joliet" norock || fail "$joliet does not say norock: $(mount_options "$joliet")"
! has_option "$rock" norock || fail "$rock says norock"

# path, whether it may be run (yes/no): the run bit as the file system reports it.
while read -r path runnable; do
    if test -x "$path"; then actual=yes; else actual=no; fi
    [ "$actual" = "$runnable" ] || fail "test -x $path: $actual, expected $runnable"
done <<CASES
$fat/Tools/prog no
$fat/Tools/run.sh no
$fat/Tools/SETUP.EXE yes
$joliet/Tools/prog no
$joliet/Tools/run.sh no
$rock/Tools/prog yes
$rock/Tools/run.sh yes
$rock/notes.txt no
CASES
[ "$(stat -c %a "$joliet/Tools/prog")" = 400 ] || fail "$joliet/Tools/prog has mode $(stat -c %a "$joliet/Tools/prog")"
[ "$(stat -c %a "$rock/notes.txt")" = 644 ] || fail "$rock/notes.txt has mode $(stat -c %a "$rock/notes.txt"), not the recorded 644"

# Without the run bit a program still starts through the loader, and a script
# through its shell, because none of these mounts is noexec.
for target in "$fat" "$joliet"; do
    out=$(/lib64/ld-linux-x86-64.so.2 "$target/Tools/prog" started 2>&1) || true
    [ "$out" = started ] || fail "the loader could not start $target/Tools/prog: $out"
    out=$(/bin/sh "$target/Tools/run.sh" 2>&1) || true
    [ "$out" = "script ran" ] || fail "/bin/sh could not run $target/Tools/run.sh: $out"
    if "$target/Tools/prog" 2>/dev/null; then fail "$target/Tools/prog ran without its run bit"; fi
done

{
    echo "uid=$(id -u)"
    echo "media=$fat $rock $joliet"
} >"$MEDIUM_RESULTS/from-guest"

[ "$failures" -eq 0 ] || exit 1
echo "all checks passed"
