#!/usr/bin/env bash
# Prints what a program on a medium sees of each kind of file system as udisks
# mounts it for a desktop user: the statfs type, modes and link counts, the run
# bit, whether a program without it still starts through the loader or a
# script through its shell, and the mountinfo line. Not a test: it reports, so
# that code judging media can be written against real answers.
#
# Usage: tests/media/probe-filesystems.sh
#
# It makes a FAT32 image, ISO images with Rock Ridge and Joliet, Rock Ridge
# alone, Joliet alone and neither, and exFAT, NTFS and UDF images (those three
# are filled as root in a first guest run, since only a mount can fill them),
# then mounts them all in a second run as the user.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# The same tree everywhere: a dynamic ELF program and a script, both 0755, a
# text file 0644, in a folder with one subfolder.
make_tree() {
    mkdir -p "$1/Tools/Sub"
    cp /bin/echo "$1/Tools/prog"
    printf '#!/bin/sh\necho script ran\n' >"$1/Tools/run.sh"
    chmod 0755 "$1/Tools/prog" "$1/Tools/run.sh"
    echo notes >"$1/notes.txt"
    chmod 0644 "$1/notes.txt"
}

# In the guest, as root: fill the file systems that no host tool can fill.
populate() {
    local out=$1 stage=$2 fs image
    for fs in exfat ntfs udf; do
        image=$out/$fs.img
        truncate -s 64M "$image"
        case $fs in
            exfat) mkfs.exfat -L PROBE_EXFAT "$image" >/dev/null ;;
            ntfs) mkntfs -F -Q -L PROBE_NTFS "$image" >/dev/null 2>&1 ;;
            udf) mkudffs --label=PROBE_UDF "$image" >/dev/null ;;
        esac
        mkdir -p "/mnt/$fs"
        mount -o loop "$image" "/mnt/$fs"
        # exFAT and NTFS (through ntfs-3g) keep no modes: cp says so, and that is fine.
        cp -a "$stage/." "/mnt/$fs/" 2>/dev/null || cp -r "$stage/." "/mnt/$fs/"
        umount "/mnt/$fs"
    done
}

# In the guest, as the user: one block of facts per medium.
facts() {
    local i var target device file
    for i in $(seq 1 "$MEDIUM_COUNT"); do
        var=MEDIUM_$i
        target=${!var}
        var=MEDIUM_${i}_DEVICE
        device=${!var}
        echo "== $target"
        echo "mountinfo: $(awk -v d="$device" '$0 ~ " - [^ ]+ " d " " { print }' /proc/self/mountinfo)"
        echo "statfs: $(stat -f -c 'f_type=0x%t (%T)' "$target/notes.txt")"
        for file in "$target" "$target/Tools" "$target/Tools/Sub" "$target/notes.txt" "$target/Tools/prog" "$target/Tools/run.sh"; do
            [ -e "$file" ] || file=$(find "$target" -maxdepth 2 -iname "$(basename "$file")" | head -n 1)
            [ -n "$file" ] || continue
            printf '%s: %s\n' "${file#"$target"}" "$(stat -c 'mode=%a (%A) nlink=%h uid=%u' "$file")"
        done
        local tools=$target/Tools prog run
        [ -d "$tools" ] || tools=$(find "$target" -maxdepth 1 -iname tools | head -n 1)
        prog=$(find "$tools" -maxdepth 1 -iname 'prog*' | head -n 1)
        run=$(find "$tools" -maxdepth 1 -iname 'run*' | head -n 1)
        echo "test -x prog: $(test -x "$prog" && echo yes || echo no)"
        echo "exec prog: $("$prog" ran 2>&1 || echo "failed, status $?")"
        echo "ld.so prog: $(/lib64/ld-linux-x86-64.so.2 "$prog" ran 2>&1 || echo "failed, status $?")"
        echo "sh run.sh: $(/bin/sh "$run" 2>&1 || echo "failed, status $?")"
    done
}

case ${1:-} in
    --populate) populate "$2" "$3"; exit ;;
    --facts) facts; exit ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/media-probe.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
stage=$work/stage
make_tree "$stage"

export MTOOLS_SKIP_CHECK=1
truncate -s 64M "$work/fat.img"
mkfs.vfat -F 32 -n PROBE_FAT "$work/fat.img" >/dev/null
mmd -i "$work/fat.img" ::/Tools ::/Tools/Sub
mcopy -i "$work/fat.img" "$stage/Tools/prog" "$stage/Tools/run.sh" ::/Tools/
mcopy -i "$work/fat.img" "$stage/notes.txt" ::/
xorriso -as mkisofs -R -J -V PROBE_RR_J -o "$work/rr-joliet.iso" "$stage" 2>/dev/null
xorriso -as mkisofs -R -V PROBE_RR -o "$work/rr.iso" "$stage" 2>/dev/null
xorriso -as mkisofs --norock -J -V PROBE_JOLIET -o "$work/joliet.iso" "$stage" 2>/dev/null
xorriso -as mkisofs --norock -V PROBE_PLAIN -o "$work/plain.iso" "$stage" 2>/dev/null

made=$work/made
mkdir "$made"
bash "$here/run-in-guest.sh" --as-root --results "$made" -- "$here/probe-filesystems.sh" --populate "$made" "$stage"

images=()
for image in fat.img rr-joliet.iso rr.iso joliet.iso plain.iso made/exfat.img made/ntfs.img made/udf.img; do
    images+=(--image "$work/$image")
done
bash "$here/run-in-guest.sh" "${images[@]}" -- "$here/probe-filesystems.sh" --facts 2>/dev/null
