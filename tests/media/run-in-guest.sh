#!/usr/bin/env bash
# Mounts media images the way a Linux desktop does and runs a command beside
# them: Debian's own kernel under QEMU (the host's kernel may lack vfat, iso9660,
# exfat or udf), booted on a read-only 9p view of the host's root with a memory
# overlay on top, where an ordinary user attaches each image with
# `udisksctl loop-setup` and mounts it with `udisksctl mount`, so udisks2
# chooses the mount point and options exactly as for a stick or disc.
#
# Usage:
#   tests/media/run-in-guest.sh [options] [--image IMG ...] -- COMMAND [ARGS...]
#
# Options:
#   --image IMG      attach IMG (read-only) and mount it; repeat for more, in order
#   --mount-options OPTS
#                    mount the image given just before with these options as
#                    well ("udisksctl mount -o OPTS", e.g. noexec); udisks
#                    refuses those it does not allow
#   --results DIR    host folder the command may write to, at the same path in
#                    the guest (made writable for all: the guest user is not
#                    the host user); a temporary one is used when not given
#   --as-root        run COMMAND as root in the guest instead of the user
#   --timeout S      stop QEMU after S seconds in all (default 600); status 124
#   --memory MIB     guest memory (default 1536)
#   --share DIR      show the host folder DIR at its path too (read-only), for
#                    files the command needs that the guest would not see
#   --mounts FILE    write the table of mounts (see below) to FILE as well
#   --verbose        copy the console and the guest's log to stderr afterwards
#                    (always done when the guest could not run the command)
#
# The guest sees the host's files at their host paths, read-only, with changes
# kept in memory. It mounts its own /tmp, /run and /dev, so host folders there,
# or on host mounts of their own, are shared separately at the same paths when
# they hold an image, the command, the current folder or a file or folder that
# an absolute argument of the command names (--share adds others).
#
# The user is "medium", uid and gid 1500, nobody on the host: the images and
# COMMAND must be readable by others. Folders above them are opened to the
# user in the guest's view where they come from the root share; inside a
# separate share (folders under /tmp, say) they must be searchable by others
# from the share's top down, and this is checked before booting. Images are
# attached read-only, so every mount is "ro".
#
# COMMAND runs with no standard input, in the current folder, with a fresh
# login environment plus
#   MEDIUM_COUNT              number of images
#   MEDIUM_n                  mount point of image n (1-based), e.g. /media/medium/LABEL
#   MEDIUM_n_DEVICE           the block device udisks mounted (/dev/loop0 ...)
#   MEDIUM_n_IMAGE            the image's path
#   MEDIUM_RESULTS            the results folder
#   MEDIUM_USER               the user's name
# Its standard output and error come out on this script's once the guest has
# ended (what it wrote before a timeout too), and this script ends with its
# status. Each mount is reported on stderr as
#   media: n IMAGE DEVICE on MOUNTPOINT type FSTYPE: <its /proc/self/mountinfo line>
# and --mounts writes the same as tab-separated fields n, image, device, mount
# point, type, mountinfo line. Status 125: the guest could not be set up, or
# QEMU failed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/packages.sh
. "$here/../../scripts/packages.sh"

usage() {
    sed -n '/^# Usage:/,/^# point, type/p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 125
}

images=()
mount_options=() # one entry an image, empty for udisks' own choice
results=
as_root=0
timeout_s=600
memory=1536
mounts_file=
verbose=0
extra_shares=()
while [ $# -gt 0 ]; do
    case $1 in
        --image) [ $# -ge 2 ] || usage; images+=("$(realpath -e "$2")"); mount_options+=(""); shift 2 ;;
        --mount-options)
            [ $# -ge 2 ] && [ "${#images[@]}" -gt 0 ] || usage
            mount_options[${#images[@]} - 1]=$2
            shift 2
            ;;
        --results) [ $# -ge 2 ] || usage; results=$2; shift 2 ;;
        --as-root) as_root=1; shift ;;
        --timeout) [ $# -ge 2 ] || usage; timeout_s=$2; shift 2 ;;
        --memory) [ $# -ge 2 ] || usage; memory=$2; shift 2 ;;
        --mounts) [ $# -ge 2 ] || usage; mounts_file=$2; shift 2 ;;
        --share) [ $# -ge 2 ] || usage; extra_shares+=("$(realpath -e "$2")"); shift 2 ;;
        --verbose) verbose=1; shift ;;
        --) shift; break ;;
        *) usage ;;
    esac
done
[ $# -ge 1 ] || usage
case $timeout_s in '' | *[!0-9]*) usage ;; esac
command=("$@")
# The guest has the host's PATH programs, but resolving here names the file
# whose visibility and permissions are checked; the command keeps its own name
# (a link to a multi-call program may matter).
if [[ ${command[0]} != */* ]]; then
    resolved=$(command -v "${command[0]}") || { echo "run-in-guest: no command ${command[0]}" >&2; exit 125; }
    command[0]=$resolved
fi
program=$(realpath -e "${command[0]}")
command[0]=$(realpath -e -s "${command[0]}")

ensure_packages "${MEDIA_PACKAGES[@]}" || exit 125
[ -x /bin/busybox ] || ensure_packages busybox || exit 125

work=$(mktemp -d "${TMPDIR:-/tmp}/media-guest.XXXXXX")
qemu_pid=
cleanup() {
    [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 125' INT TERM HUP
control=$work/control
mkdir -m 0755 "$control"
if [ -z "$results" ]; then
    results=$work/results
    mkdir "$results"
    chmod 0755 "$work"
fi
results=$(realpath -e "$results")
chmod a+rwx "$results"

# Folders the guest must see at their host paths beyond what the root share
# shows: the guest mounts fresh /tmp, /run and /dev over the host's, and a
# folder on another host mount is better shared by itself (9p then keeps its
# inode numbers apart from the root's).
needs_share() {
    case $1/ in /tmp/* | /run/* | /dev/* | /proc/* | /sys/*) return 0 ;; esac
    [ "$(findmnt -n -o TARGET -T "$1")" != "$(findmnt -n -o TARGET -T /)" ]
}

# Read-only shares: each image's folder, the command's, the current folder,
# what the command's absolute path arguments name, and any --share; one inside
# another is left to the outer one.
wanted=()
for path in "${images[@]}" "$program"; do wanted+=("$(dirname "$path")"); done
wanted+=("$PWD" "${extra_shares[@]}")
for arg in "${command[@]:1}"; do
    if [[ $arg == /* ]] && [ -d "$arg" ]; then
        wanted+=("$(realpath "$arg")")
    elif [[ $arg == /* ]] && [ -e "$arg" ]; then
        wanted+=("$(dirname "$(realpath "$arg")")")
    fi
done
ro_shares=()
while read -r dir; do
    if [ -z "$dir" ] || ! needs_share "$dir"; then continue; fi
    inside=0
    for outer in "${ro_shares[@]}"; do
        case $dir/ in "$outer"/*) inside=1 ;; esac
    done
    [ "$inside" = 1 ] || ro_shares+=("$dir")
done < <(printf '%s\n' "${wanted[@]}" | awk '{ print length($0) "\t" $0 }' | sort -n -k1,1 -s | cut -f2- | awk '!seen[$0]++')

# The share a path is seen through in the guest, or / for the root share.
share_of() {
    local dir best=/
    for dir in "${ro_shares[@]}" "$results"; do
        case $1/ in "$dir"/*) [ "${#dir}" -le "${#best}" ] || best=$dir ;; esac
    done
    echo "$best"
}

# True when someone who is neither the owner nor in the group may do $2 (r, w,
# x) on $1: that is all the guest user can count on.
others_may() {
    local mode
    mode=$(stat -c %A "$1")
    case $2 in
        r) [ "${mode:7:1}" = r ] ;;
        w) [ "${mode:8:1}" = w ] ;;
        x) [[ ${mode:9:1} == [xt] ]] ;;
    esac
}

# The guest opens the folders of the root share above what the user needs
# (guest/session.sh); from a share's top down the host's modes hold.
reachable() {
    local dir top
    top=$(share_of "$1")
    [ "$top" != / ] || return 0
    dir=$(dirname "$1")
    while :; do
        others_may "$dir" x || {
            echo "run-in-guest: the guest user cannot pass $dir on the way to $1 (chmod o+x $dir)" >&2
            return 1
        }
        [ "$dir" != "$top" ] || return 0
        dir=$(dirname "$dir")
    done
}

for path in "${images[@]}" "$program"; do
    reachable "$path" || exit 125
    others_may "$path" r || { echo "run-in-guest: the guest user cannot read $path (chmod o+r $path)" >&2; exit 125; }
done
reachable "$results/." || exit 125

virtfs=(-virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap"
    -virtfs "local,path=$control,mount_tag=control,security_model=none")
shares=()
n=0
for dir in "${ro_shares[@]}"; do
    n=$((n + 1))
    shares+=("host$n ro $dir")
    virtfs+=(-virtfs "local,path=$dir,mount_tag=host$n,security_model=none,readonly=on,multidevs=remap")
done
# Last, so that it lies over a read-only share that holds it.
shares+=("results rw $results")
virtfs+=(-virtfs "local,path=$results,mount_tag=results,security_model=none")

# A bash assignment of the array $1 to the rest, for the guest to source.
array() {
    local name=$1
    shift
    printf '%s=(' "$name"
    [ $# -eq 0 ] || printf ' %q' "$@"
    printf ' )\n'
}

{
    printf 'GUEST_USER=medium\nGUEST_UID=1500\n'
    printf 'AS_ROOT=%q\nTIMEOUT=%q\nRESULTS=%q\nWORKDIR=%q\n' "$as_root" "$timeout_s" "$results" "$PWD"
    array IMAGES "${images[@]}"
    array MOUNT_OPTIONS "${mount_options[@]}"
    array COMMAND "${command[@]}"
    array SHARES "${shares[@]}"
} >"$control/config"
# From the control share: this tree may itself lie where the guest mounts its
# own folders (a clone under /tmp).
cp "$here/guest/session.sh" "$control/session.sh"

mapfile -t boot < <("$here/build-initrd.sh")
[ "${#boot[@]}" -eq 2 ] || exit 125

smp=$(($(nproc) > 1 ? 2 : 1))
started=$SECONDS
timeout --kill-after=10 "$timeout_s" qemu-system-x86_64 \
    -accel tcg,thread=multi -cpu max -smp "$smp" -m "$memory" \
    -machine q35 -nodefaults -nographic -monitor none -serial "file:$control/console.log" -no-reboot \
    -kernel "${boot[0]}" -initrd "${boot[1]}" \
    -append "console=ttyS0 panic=-1 quiet loglevel=4" \
    "${virtfs[@]}" </dev/null >"$work/qemu.out" 2>&1 &
qemu_pid=$!
set +e
wait "$qemu_pid"
qemu_status=$?
set -e
qemu_pid=
elapsed=$((SECONDS - started))

touch "$control/mounts"
while IFS=$'\t' read -r index image device target fstype line; do
    echo "media: $index $image $device on $target type $fstype: $line" >&2
done <"$control/mounts"
[ -z "$mounts_file" ] || cp "$control/mounts" "$mounts_file"

show_guest() {
    echo "--- QEMU" >&2; cat "$work/qemu.out" >&2
    echo "--- console" >&2; cat "$control/console.log" >&2 2>/dev/null || true
    echo "--- guest log" >&2; cat "$control/guest.log" >&2 2>/dev/null || true
    echo "---" >&2
}

[ ! -e "$control/stdout" ] || cat "$control/stdout"
[ ! -e "$control/stderr" ] || cat "$control/stderr" >&2
if [ -e "$control/status" ]; then
    [ "$verbose" = 0 ] || show_guest
    echo "run-in-guest: guest ran for ${elapsed}s" >&2
    exit "$(cat "$control/status")"
fi
show_guest
if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
    echo "run-in-guest: timed out after ${timeout_s}s" >&2
    exit 124
fi
echo "run-in-guest: the guest did not run the command: $(cat "$control/setup-error" 2>/dev/null || echo "QEMU ended with status $qemu_status")" >&2
exit 125
