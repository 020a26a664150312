#!/usr/bin/env bash
# The launcher built here, on media that scripts/make-medium.sh makes, mounted
# by udisks as a desktop mounts them (run-in-guest.sh, one boot for all):
#   a #!/bin/sh installer and a dynamic ELF installer, each on the FAT32
#   image, the Rock Ridge + Joliet ISO and a Joliet-only ISO of the same
#   medium: autorun.sh starts the launcher (through its loader where the
#   medium shows no run bit), which runs the installer by its path on that
#   medium, output on a pipe, and ends with 0; on the script media a second
#   launcher, opened while the first one's installer runs, starts nothing
#   and ends at once with 0;
#   the script medium's FAT image mounted noexec: autorun.sh refuses in one
#   line that says how to mount it, a launcher on an exec file system that
#   reaches the installer through a link refuses with 126, and after doing
#   what the line says the medium runs;
#   a Rock Ridge ISO whose installer is 0644, and a FAT image with a static
#   installer: the launcher ends with 126 and the installer does not run.
# The checks in the guest are launcher_on_media_checks.sh.
#
# Usage: tests/media/launcher_on_media_test.sh LAUNCHER ELF_INSTALLER STATIC_INSTALLER
#   ELF_INSTALLER: a dynamic ELF that writes a report (tests/support/report_start)
#   STATIC_INSTALLER: a static ELF (tests/portable/write_mark)
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 LAUNCHER ELF_INSTALLER STATIC_INSTALLER" >&2; exit 2; }
launcher=$(realpath -e "$1")
elf_installer=$(realpath -e "$2")
static_installer=$(realpath -e "$3")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
umask 022

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-on-media.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The guest's user must reach the images.
chmod 0755 "$work"

fail() {
    echo "launcher_on_media: $*" >&2
    exit 1
}

# make_source NAME KIND MODE: SOURCE folder $work/NAME with the installer KIND
# (script, elf, static) at Software/Install/Vendor/Oberlune.app with MODE.
make_source() {
    local macos=$work/$1/Software/Install/Vendor/Oberlune.app/Contents/MacOS
    mkdir -p "$macos"
    case $2 in
        script)
            # The same report as report_start's. $$ in the substitution is
            # still this shell, whose descriptor 1 the launcher gave.
            cat >"$macos/Oberlune" <<'EOF'
#!/bin/sh
stdout=$(readlink /proc/$$/fd/1)
{
    echo "argc $(($# + 1))"
    printf 'argv0 %s\n' "$0"
    printf 'cwd %s\n' "$(pwd -P)"
    printf 'stdout %s\n' "$stdout"
    printf 'exe %s\n' "$(readlink /proc/$$/exe)"
    printf 'parent-exe %s\n' "$(readlink /proc/$PPID/exe)"
    tr '\000' '\n' </proc/$PPID/cmdline | awk '{ print "parent-arg " NR - 1 " " $0 }'
} >"$REPORT_TO.part" && mv "$REPORT_TO.part" "$REPORT_TO"
# Held until the file HOLD names appears, for the checks that open a
# second launcher meanwhile.
if [ -n "${HOLD:-}" ]; then
    i=0
    while [ ! -e "$HOLD" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
fi
EOF
            ;;
        elf) cp "$elf_installer" "$macos/Oberlune" ;;
        static) cp "$static_installer" "$macos/Oberlune" ;;
    esac
    chmod "$3" "$macos/Oberlune"
}
make_source script script 0755
make_source elf elf 0755
make_source mode644 script 0644
make_source static static 0755

# medium SOURCE LABEL: makes the medium with the launcher built here into
# $work/LABEL; its images are $work/LABEL/medium.img and medium.iso.
medium() {
    LAUNCHER=$launcher bash "$repo/scripts/make-medium.sh" "$work/$1" "$work/$2" "$2" >"$work/$2.log" 2>&1 ||
        fail "make-medium.sh $1 $2 failed: $(cat "$work/$2.log")"
}
# joliet LABEL FROM: a Joliet-only ISO of $work/FROM/medium, as
# $work/LABEL.iso.
joliet() {
    xorriso -as mkisofs --norock -J -V "$1" -o "$work/$1.iso" "$work/$2/medium" >"$work/$1.log" 2>&1 ||
        fail "xorriso could not write $1.iso: $(cat "$work/$1.log")"
}

# In the guest's order; each label a mount point of its own.
images=() kinds=()
add() { images+=("$1"); kinds+=("$2"); }
medium script SCRIPT_FAT
add "$work/SCRIPT_FAT/medium.img" script-fat
medium script SCRIPT_RR
add "$work/SCRIPT_RR/medium.iso" script-rr
joliet SCRIPT_JOL SCRIPT_RR
add "$work/SCRIPT_JOL.iso" script-joliet
medium elf ELF_FAT
add "$work/ELF_FAT/medium.img" elf-fat
medium elf ELF_RR
add "$work/ELF_RR/medium.iso" elf-rr
joliet ELF_JOL ELF_RR
add "$work/ELF_JOL.iso" elf-joliet
medium script NOEXEC_FAT
add "$work/NOEXEC_FAT/medium.img" noexec-fat
medium mode644 MODE644_RR
add "$work/MODE644_RR/medium.iso" mode644-rr
medium static STATIC_FAT
add "$work/STATIC_FAT/medium.img" static-fat

# make-medium keeps SOURCE's modes in Rock Ridge, the 0644 too.
mode=$(xorriso -no_rc -indev "$work/MODE644_RR/medium.iso" \
    -lsdl /Software/Install/Vendor/Oberlune.app/Contents/MacOS/Oberlune 2>/dev/null | awk '{ print $1 }')
[ "$mode" = "-rw-r--r--" ] || fail "make-medium.sh recorded the 0644 installer as $mode in Rock Ridge"

arguments=()
for index in "${!images[@]}"; do
    arguments+=(--image "${images[$index]}")
    [ "${kinds[$index]}" != noexec-fat ] || arguments+=(--mount-options noexec)
done
results=$work/results
mkdir "$results"
status=0
started=$SECONDS
bash "$here/run-in-guest.sh" --timeout 900 --results "$results" --mounts "$work/mounts" "${arguments[@]}" \
    -- "$here/launcher_on_media_checks.sh" "${kinds[@]}" >"$work/stdout" 2>"$work/stderr" || status=$?
cat "$work/stdout"
echo "--- mounts"
awk -F'\t' '{ print $1, $4, $5 ":", $6 }' "$work/mounts" 2>/dev/null || true
echo "--- the guest took $((SECONDS - started)) s"
if [ "$status" -ne 0 ] || ! grep -qx "all checks passed" "$work/stdout"; then
    cat "$work/stderr" >&2
    fail "the checks in the guest ended with status $status"
fi
[ "$(grep -c '^outcome ' "$work/stdout")" -ge "${#images[@]}" ] || fail "fewer outcomes than media came back"
echo "launcher_on_media: all passed"
