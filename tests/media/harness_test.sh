#!/usr/bin/env bash
# Self-test of run-in-guest.sh: makes a FAT32 image and two ISO images (Rock
# Ridge with Joliet, Joliet alone) without root or mounts, has the guest mount
# them through udisks as its user and check them there (harness_checks.sh),
# then checks what came back to the host: the status, the output, a file the
# guest wrote, the mount table. Further runs check a command as root on a
# medium mounted with an option given (noexec), the exit status and both
# output streams, and that a command that hangs is stopped.
#
# Usage: tests/media/harness_test.sh     (CTest runs it with the label "media")
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/packages.sh
. "$here/../../scripts/packages.sh"
ensure_packages "${MEDIA_PACKAGES[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/media-harness-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The guest's user must reach the images.
chmod 0755 "$work"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The same small tree on every medium: a program (a copy of echo: a dynamic
# ELF), a script and a text file, the first two with run bits where the medium
# can keep them.
stage=$work/stage
mkdir -p "$stage/Tools"
cp /bin/echo "$stage/Tools/prog"
printf '#!/bin/sh\necho script ran\n' >"$stage/Tools/run.sh"
chmod 0755 "$stage/Tools/prog" "$stage/Tools/run.sh"
echo "notes" >"$stage/notes.txt"
chmod 0644 "$stage/notes.txt"

export MTOOLS_SKIP_CHECK=1
fat=$work/fat.img
truncate -s 64M "$fat"
mkfs.vfat -F 32 -n MEDIA_FAT "$fat" >/dev/null
mmd -i "$fat" ::/Tools
mcopy -i "$fat" "$stage/Tools/prog" "$stage/Tools/run.sh" ::/Tools/
mcopy -i "$fat" "$stage/Tools/prog" ::/Tools/SETUP.EXE
mcopy -i "$fat" "$stage/notes.txt" ::/
rock=$work/rock.iso
xorriso -as mkisofs -R -J -V MEDIA_RR -o "$rock" "$stage" 2>"$work/xorriso.log"
joliet=$work/joliet.iso
xorriso -as mkisofs --norock -J -V MEDIA_JOLIET -o "$joliet" "$stage" 2>>"$work/xorriso.log"

harness() {
    bash "$here/run-in-guest.sh" --timeout 300 "$@"
}

# --- As the user, with the three media.
results=$work/results
mkdir "$results"
status=0
harness --results "$results" --mounts "$work/mounts" \
    --image "$fat" --image "$rock" --image "$joliet" \
    -- "$here/harness_checks.sh" MEDIA_FAT MEDIA_RR MEDIA_JOLIET >"$work/stdout" 2>"$work/stderr" || status=$?
cat "$work/stdout"
if [ "$status" -ne 0 ]; then
    fail "the checks in the guest ended with status $status"
    cat "$work/stderr" >&2
fi
grep -qx "all checks passed" "$work/stdout" || fail "the checks' output did not come back"
if [ -r "$results/from-guest" ]; then
    grep -qx "uid=1500" "$results/from-guest" || fail "from-guest: $(cat "$results/from-guest")"
    grep -qx "media=/media/medium/MEDIA_FAT /media/medium/MEDIA_RR /media/medium/MEDIA_JOLIET" "$results/from-guest" ||
        fail "from-guest: $(cat "$results/from-guest")"
else
    fail "the file the guest wrote did not reach the host"
fi
# n, image, device, mount point, type, mountinfo line; in the order given.
expected="1 $fat vfat /media/medium/MEDIA_FAT
2 $rock iso9660 /media/medium/MEDIA_RR
3 $joliet iso9660 /media/medium/MEDIA_JOLIET"
actual=$(awk -F'\t' '{ print $1, $2, $5, $4 }' "$work/mounts" 2>/dev/null || true)
[ "$actual" = "$expected" ] || fail "mount table: $actual"
grep -q $'^1\t.*\t[^\t]* - vfat /dev/loop[0-9]* [^\t]*showexec' "$work/mounts" ||
    fail "the mount table lacks the FAT mountinfo line: $(cat "$work/mounts")"
grep -q "^media: 3 $joliet /dev/loop[0-9]* on /media/medium/MEDIA_JOLIET type iso9660: .*norock" "$work/stderr" ||
    fail "the mounts were not reported on stderr"
cat "$work/mounts"

# --- As root, one medium mounted with an option of our own: the status and
# both streams come back.
status=0
harness --as-root --image "$joliet" --mount-options noexec -- bash -c \
    'id -u; findmnt -n -o FSTYPE "$MEDIUM_1"; findmnt -n -o OPTIONS "$MEDIUM_1" | tr , "\n" | grep -x noexec
    echo "to stderr" >&2; exit 7' \
    >"$work/stdout" 2>"$work/stderr" || status=$?
[ "$status" -eq 7 ] || fail "the root command's status came back as $status"
[ "$(cat "$work/stdout")" = $'0\niso9660\nnoexec' ] || fail "the root command printed: $(cat "$work/stdout")"
grep -qx "to stderr" "$work/stderr" || fail "the root command's stderr did not come back: $(cat "$work/stderr")"

# --- A command that never ends is stopped within the time given.
status=0
started=$SECONDS
bash "$here/run-in-guest.sh" --timeout 60 -- sleep 1000 >"$work/stdout" 2>"$work/stderr" || status=$?
[ "$status" -eq 124 ] || { fail "a hanging command ended with status $status"; cat "$work/stderr" >&2; }
[ $((SECONDS - started)) -lt 180 ] || fail "a hanging command with 60 s given held the harness $((SECONDS - started)) s"

if [ "$failures" -ne 0 ]; then
    echo "harness_test: $failures failed" >&2
    exit 1
fi
echo "harness_test: all passed"
