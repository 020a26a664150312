#!/bin/bash
# Runs as the guest's first process once guest/init has switched to the host's
# root. It brings up the parts of a desktop that mount media (system bus, udev,
# polkit, udisks), has an ordinary user attach and mount every image through
# udisks as a file manager would, runs the command, leaves the outcome in the
# control share and powers off. The host side is tests/media/run-in-guest.sh.
set -euo pipefail

control=/run/media-harness
log=$control/guest.log
exec >>"$log" 2>&1

say() { echo "[$(cut -d' ' -f1 /proc/uptime)] $*"; }

setup_failed() {
    say "setup failed: $*"
    echo "$*" >"$control/setup-error"
    exit 1
}

finish() {
    local status=$?
    # Whatever went wrong, the host needs a power-off to stop waiting; an ending
    # first process would panic the kernel instead.
    [ -e "$control/status" ] || [ -e "$control/setup-error" ] ||
        echo "session ended with status $status before the command ran" >"$control/setup-error"
    sync
    say "powering off"
    /bin/busybox poweroff -f
}
trap finish EXIT

# shellcheck source=/dev/null
. "$control/config"
say "session started"

mkdir -p /dev/pts /dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=000 devpts /dev/pts
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /dev/shm
hostname media-guest

# Further host folders: the results folder (writable) and any folder on a host
# mount of its own, each at its host path so that paths mean the same inside.
for share in "${SHARES[@]}"; do
    read -r tag mode path <<<"$share"
    mkdir -p "$path"
    mount -t 9p -o "trans=virtio,version=9p2000.L,msize=262144,$mode" "$tag" "$path" ||
        setup_failed "cannot mount the host folder $path"
done

for path in "${IMAGES[@]}" "${COMMAND[0]}"; do
    [ -e "$path" ] || setup_failed "$path is not visible in the guest"
done

# A clone or a temporary folder is often private to its owner, and the user
# here is nobody on the host: open the folders above what the user must reach,
# in the guest's overlay only. Folders inside shares keep the host's modes.
open_way() {
    local dir
    dir=$(dirname "$1")
    while [ "$dir" != / ]; do
        [ "$(findmnt -n -o TARGET -T "$dir")" != / ] || chmod o+x "$dir"
        dir=$(dirname "$dir")
    done
}
for path in "${IMAGES[@]}" "${COMMAND[0]}" "$RESULTS/." "$WORKDIR/."; do
    open_way "$path"
done

# The loop driver is a module, and nothing here loads it on first use of
# /dev/loop-control the way a booted desktop's static device nodes do.
modprobe loop

# The user who owns the mounts, as the first user of a desktop would.
echo "$GUEST_USER:x:$GUEST_UID:$GUEST_UID:Media test user:/home/$GUEST_USER:/bin/bash" >>/etc/passwd
echo "$GUEST_USER:x:$GUEST_UID:" >>/etc/group
echo "$GUEST_USER:!:19000:0:99999:7:::" >>/etc/shadow
install -d -m 0700 -o "$GUEST_UID" -g "$GUEST_UID" "/home/$GUEST_USER"

# A desktop grants these to the user of the active session; there is no logind
# session here, so a rule grants them to this user by name instead.
cat >/etc/polkit-1/rules.d/50-media-harness.rules <<RULES
polkit.addRule(function(action, subject) {
    var granted = [
        "org.freedesktop.udisks2.loop-setup",
        "org.freedesktop.udisks2.loop-delete-others",
        "org.freedesktop.udisks2.loop-modify-others",
        "org.freedesktop.udisks2.filesystem-mount",
        "org.freedesktop.udisks2.filesystem-mount-system",
        "org.freedesktop.udisks2.filesystem-mount-other-seat",
        "org.freedesktop.udisks2.filesystem-unmount-others",
        "org.freedesktop.udisks2.eject-media",
        "org.freedesktop.udisks2.eject-media-other-seat"
    ];
    if (subject.user == "$GUEST_USER" && granted.indexOf(action.id) >= 0)
        return polkit.Result.YES;
});
RULES
chmod 0644 /etc/polkit-1/rules.d/50-media-harness.rules

has_owner() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

wait_for_name() {
    local name=$1 tries=0
    until has_owner "$name"; do
        tries=$((tries + 1))
        [ "$tries" -le 600 ] || setup_failed "$name did not appear on the system bus"
        sleep 0.1
    done
}

mkdir -p /run/dbus
dbus-daemon --system --fork || setup_failed "cannot start the system bus"
wait_for_name org.freedesktop.DBus

/lib/systemd/systemd-udevd --daemon || setup_failed "cannot start udevd"
udevadm trigger --action=add
timeout 120 udevadm settle --timeout=110 || setup_failed "udev did not settle"
say "udev settled"

/usr/lib/polkit-1/polkitd --no-debug &
wait_for_name org.freedesktop.PolicyKit1
/usr/libexec/udisks2/udisksd &
wait_for_name org.freedesktop.UDisks2
say "udisks ready"

as_user() {
    setpriv --reuid="$GUEST_USER" --regid="$GUEST_USER" --init-groups --reset-env "$@" </dev/null
}

# First block device that holds a file system: the whole loop device (as for a
# plain file system image or a hybrid ISO), else its first such partition.
filesystem_device() {
    lsblk -n -r -o PATH,FSTYPE "$1" | awk 'NF == 2 { print $1; exit }'
}

: >"$control/mounts"
env_vars=(MEDIUM_COUNT="${#IMAGES[@]}" MEDIUM_USER="$GUEST_USER" MEDIUM_RESULTS="$RESULTS")
index=0
for image in "${IMAGES[@]}"; do
    index=$((index + 1))
    reply=$(as_user timeout 60 udisksctl loop-setup --no-user-interaction -r -f "$image" 2>&1) ||
        setup_failed "udisksctl loop-setup -f $image: $reply"
    say "$reply"
    loop=$(grep -o '/dev/loop[0-9]*' <<<"$reply" | head -n 1)
    [ -n "$loop" ] || setup_failed "no loop device in: $reply"
    timeout 60 udevadm settle --timeout=50 || true
    device=$(filesystem_device "$loop")
    [ -n "$device" ] || setup_failed "no file system found on $image"
    options=()
    [ -z "${MOUNT_OPTIONS[$((index - 1))]:-}" ] || options=(-o "${MOUNT_OPTIONS[$((index - 1))]}")
    reply=$(as_user timeout 60 udisksctl mount --no-user-interaction -b "$device" "${options[@]}" 2>&1) ||
        setup_failed "udisksctl mount -b $device ${options[*]} ($image): $reply"
    say "$reply"
    target=$(findmnt -n -o TARGET -S "$device" | head -n 1)
    [ -n "$target" ] || setup_failed "$device is not mounted after: $reply"
    numbers=$(lsblk -n -d -o MAJ:MIN "$device" | tr -d ' ')
    line=$(awk -v numbers="$numbers" '$3 == numbers' /proc/self/mountinfo | head -n 1)
    fstype=$(findmnt -n -o FSTYPE -S "$device" | head -n 1)
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$index" "$image" "$device" "$target" "$fstype" "$line" >>"$control/mounts"
    env_vars+=("MEDIUM_$index=$target" "MEDIUM_${index}_DEVICE=$device" "MEDIUM_${index}_IMAGE=$image")
done
say "media mounted"

cd "$WORKDIR" 2>/dev/null || cd /
# Leave the command the rest of the host's time, less a margin for writing the
# outcome and powering off, so that a command that hangs still reports.
left=$((TIMEOUT - $(cut -d. -f1 /proc/uptime) - 15))
[ "$left" -gt 10 ] || left=10
run=(timeout --kill-after=5 "$left" env "${env_vars[@]}" "${COMMAND[@]}")
say "running ${COMMAND[*]} as $([ "$AS_ROOT" = 1 ] && echo root || echo "$GUEST_USER")"
set +e
if [ "$AS_ROOT" = 1 ]; then
    env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        "${run[@]}" </dev/null >"$control/stdout" 2>"$control/stderr"
else
    as_user "${run[@]}" >"$control/stdout" 2>"$control/stderr"
fi
status=$?
set -e
say "command ended with status $status"
echo "$status" >"$control/status"
