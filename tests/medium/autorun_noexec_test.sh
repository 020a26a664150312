#!/usr/bin/env bash
# autorun.sh on real mounts, each made in a mount namespace of its own:
# where the launcher lies on a "noexec" mount it must end with 126 and one
# line that says how to mount the medium so that programs can run (naming
# the block device when there is one), show that line as a notification,
# and start nothing. The mount that counts is the longest mount point above
# the launcher (and, of two on one point, the upper one), with octal escapes
# in /proc/self/mountinfo read back.
#
# Needs root, or an unprivileged user namespace for the tmpfs cases; the
# loop device case needs root. In CI (root) every case runs.
. "$(dirname "$0")/lib.sh"

trace=$scratch/trace
installer_source "$scratch/source" "$trace"
make_medium "$scratch/source" "$scratch/out"
export MEDIUM_SOURCE=$scratch/out/medium TRACE=$trace BASE=$scratch/mounts
export ELSEWHERE=$scratch/elsewhere STUB_BIN=$scratch/bin LOG=$scratch/strace.log
mkdir -p "$BASE" "$ELSEWHERE" "$STUB_BIN"

# notify-send as the desktop has it, but writing down what it was asked.
cat >"$STUB_BIN/notify-send" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >'$trace/notified.part'
mv '$trace/notified.part' '$trace/notified'
EOF
chmod 0755 "$STUB_BIN/notify-send"

# Runs inside the namespace: makes the mounts of case $1, puts the medium
# where the case says, and runs autorun.sh there, under strace if $2 says
# so. (Not where the launcher runs: a sanitizer build's leak checker stops
# under ptrace.)
cat >"$scratch/inner.sh" <<'EOF'
set -euo pipefail
fresh() { mkdir -p "$1" && mount -t tmpfs -o "$2" tmpfs "$1"; }
case $1 in
noexec)
    fresh "$BASE/noexec" noexec
    medium=$BASE/noexec
    ;;
space)
    fresh "$BASE/with space" noexec
    medium="$BASE/with space"
    ;;
exec-in-noexec)
    fresh "$BASE/outer" noexec
    fresh "$BASE/outer/inner" exec
    medium=$BASE/outer/inner
    ;;
noexec-in-exec)
    fresh "$BASE/outer" exec
    fresh "$BASE/outer/inner" noexec
    medium=$BASE/outer/inner
    ;;
exec-over-noexec)
    fresh "$BASE/layered" noexec
    fresh "$BASE/layered" exec
    medium=$BASE/layered
    ;;
loop)
    # Room for the medium twice over: a sanitizer build's launcher is tens
    # of megabytes. The image is sparse.
    truncate -s $(( $(du -sb "$MEDIUM_SOURCE" | cut -f1) * 2 / 1048576 + 16 ))M "$BASE/ext4.img"
    mkfs.ext4 -q -F "$BASE/ext4.img"
    mkdir -p "$BASE/loop"
    mount -o loop,noexec "$BASE/ext4.img" "$BASE/loop"
    findmnt -n -o SOURCE --mountpoint "$BASE/loop" >"$TRACE/device"
    medium=$BASE/loop
    ;;
esac
cp -a "$MEDIUM_SOURCE/." "$medium/"
echo "$medium" >"$TRACE/medium"
cd "$ELSEWHERE"
tracer=()
[ "$2" != traced ] || tracer=(strace -f -qq -s 4096 -e trace=execve -o "$LOG")
status=0
PATH="$STUB_BIN:$PATH" "${tracer[@]}" /bin/sh "$medium/autorun.sh" >"$TRACE/out" 2>"$TRACE/err" || status=$?
echo "$status" >"$TRACE/status"
[ "$1" != loop ] || umount "$BASE/loop"
EOF

real_root=no
[ "$(id -u)" -eq 0 ] && real_root=yes
namespace=(unshare -m --propagation private)
[ "$real_root" = yes ] || namespace=(unshare -r -m --propagation private)
if ! "${namespace[@]}" true 2>/dev/null; then
    namespace=()
fi

# in_namespace CASE traced|plain: runs the case; sets $status, $medium
# and $line.
in_namespace() {
    rm -rf "${trace:?}"/* "${BASE:?}"/*
    start "$scratch/out.txt" "$scratch/err.txt" "${namespace[@]}" bash "$scratch/inner.sh" "$1" "$2"
    finish_within "$pid" 60
    if [ "$status" != 0 ]; then
        not_ok "$1: setting up the mounts" "status $status: $(cat "$scratch/err.txt")"
        return 1
    fi
    status=$(cat "$trace/status")
    medium=$(cat "$trace/medium")
    line=$(cat "$trace/err")
}

loader=$(readelf -l "$MEDIUM_SOURCE/Launcher.app/Contents/MacOS/Launcher" |
    sed -n 's/.*\[Requesting program interpreter: \(.*\)\]$/\1/p')

# refused CASE NAME HOW: 126, exactly the one line (with HOW as the way to
# mount it; DEVICE in HOW stands for the case's block device), the same
# line as a notification, and nothing started.
refused() {
    local case=$1 name=$2 how=$3
    in_namespace "$case" traced || return 0
    local point=$medium
    if [ -s "$trace/device" ]; then
        local device
        device=$(cat "$trace/device")
        check "$name: the mount's source $device is a block device" [ -b "$device" ]
        how=${how//DEVICE/$device}
    fi
    expect_equal "$name: status 126 and the one line" \
        "126|Oberlune cannot start: the medium at $point is mounted without permission to run programs (noexec); mount it so that they can run: $how" \
        "$status|$line"
    if appears "$trace/notified" 10; then
        expect_equal "$name: the same line as a desktop notification" \
            "--app-name=Oberlune|--icon=dialog-error|Oberlune cannot start|${line#Oberlune cannot start: }|" \
            "$(tr '\n' '|' <"$trace/notified")"
    else
        not_ok "$name: the same line as a desktop notification" "notify-send was not called"
    fi
    local launcher=$medium/Launcher.app/Contents/MacOS/Launcher started
    started=$(grep -F -e "execve(\"$launcher\"" -e "execve(\"$loader\"" "$LOG" || true)
    expect_equal "$name: the shell was traced, but neither the launcher nor a loader started, nor an installer" \
        "traced||no" \
        "$(grep -qF 'execve("/bin/sh"' "$LOG" && echo traced)|$started|$([ -e "$trace/installer" ] && echo installer || echo no)"
}

# runs CASE NAME: the launcher starts and the installer runs.
runs() {
    in_namespace "$1" plain || return 0
    expect_equal "$2: the launcher runs the installer" "0|yes|" \
        "$status|$([ -e "$trace/installer" ] && echo yes || echo no)|$line"
}

if [ ${#namespace[@]} -eq 0 ]; then
    skip "noexec mounts" "neither root nor an unprivileged user namespace"
else
    refused noexec "a noexec tmpfs" "sudo mount -o remount,exec $BASE/noexec"
    refused space "a noexec tmpfs whose mount point holds a space" "sudo mount -o remount,exec '$BASE/with space'"
    runs exec-in-noexec "an exec tmpfs mounted inside a noexec one"
    refused noexec-in-exec "a noexec tmpfs mounted inside an exec one" "sudo mount -o remount,exec $BASE/outer/inner"
    runs exec-over-noexec "an exec tmpfs mounted over a noexec one"
    if [ "$real_root" = yes ]; then
        refused loop "a noexec ext4 file system on a loop device" \
            "udisksctl unmount -b DEVICE && udisksctl mount -b DEVICE -o exec"
    else
        skip "a noexec ext4 file system on a loop device" "needs root"
    fi
fi

finish
