#!/usr/bin/env bash
# Makes a medium out of a vendor's folder:
#   OUT/medium/      SOURCE's contents, the launcher as
#                    Launcher.app/Contents/MacOS/Launcher and autorun.sh
#   OUT/medium.iso   the same as an ISO 9660 image with Rock Ridge and Joliet
#   OUT/medium.img   the same as a FAT32 image just large enough for it
# Both images carry LABEL (default OBERLUNE). Symbolic links in SOURCE are
# replaced by copies of what they point to, which must lie inside SOURCE.
# OUT is replaced whole, and only once the new one is complete and read
# back; interrupted, it holds the old medium or the new one.
#
# Usage: bash scripts/make-medium.sh SOURCE OUT [LABEL]
# The launcher is built through the CMake preset "launcher" (as it ships)
# unless LAUNCHER names a launcher binary to use instead.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
. "$scripts/packages.sh"
. "$scripts/medium/source-checks.sh"
. "$scripts/medium/label-checks.sh"
. "$scripts/medium/replace-out.sh"
. "$scripts/medium/iso-image.sh"
. "$scripts/medium/fat-image.sh"

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: bash scripts/make-medium.sh SOURCE OUT [LABEL]" >&2
    exit 2
fi

# fail_with_log MESSAGE LOG: what went wrong, then the end of the tool's log.
fail_with_log() {
    printf 'make-medium: %s:\n' "$1" >&2
    tail -n 20 "$2" >&2 || true
    exit 1
}

# same_tree A B FORMAT: whether find prints the same for both trees.
same_tree() {
    cmp -s <(find "$1" -mindepth 1 -printf "$3" | LC_ALL=C sort -z) \
        <(find "$2" -mindepth 1 -printf "$3" | LC_ALL=C sort -z)
}

# Deletes a tree even where SOURCE's modes left folders without write
# permission.
remove_tree() {
    [ -e "$1" ] || [ -L "$1" ] || return 0
    chmod -R u+rwX -- "$1" 2>/dev/null || true
    rm -rf -- "$1"
}

check_label "${3-OBERLUNE}"

[ -e "$1" ] || refuse "SOURCE $1 does not exist"
source=$(realpath -e -- "$1")
out=$(realpath -m -- "$2")
case $out/ in "$source"/*) refuse "OUT $out lies inside SOURCE $source" ;; esac
case $source/ in "$out"/*) refuse "SOURCE $source lies inside OUT $out, which is replaced" ;; esac
check_out "$out"
check_source "$source"

if [ -n "${LAUNCHER:-}" ]; then
    [ -f "$LAUNCHER" ] && [ -x "$LAUNCHER" ] || refuse "LAUNCHER $LAUNCHER is not an executable file"
    launcher=$(realpath -e -- "$LAUNCHER")
else
    # As scripts/run-sample.sh builds it: the launcher alone, as it ships.
    ensure_packages "${BUILD_PACKAGES[@]}"
    ensure_static_libraries >&2
    (
        cd "$scripts/.."
        cmake --preset launcher >/dev/null
        cmake --build --preset launcher
    ) >&2
    launcher=$scripts/../build/launcher/launcher
fi
ensure_packages "${MEDIUM_PACKAGES[@]}"

begin_out "$out"
stage=$next/medium
mkdir "$stage"
cp -RLp -- "$source/." "$stage/"
install -d -m 0755 "$stage/Launcher.app" "$stage/Launcher.app/Contents" "$stage/Launcher.app/Contents/MacOS"
install -m 0755 -- "$launcher" "$stage/Launcher.app/Contents/MacOS/Launcher"
install -m 0755 -- "$scripts/medium/autorun.sh" "$stage/autorun.sh"

write_iso "$stage" "$next/medium.iso" "$label"
write_fat "$stage" "$next/medium.img" "$label"
verify_iso "$stage" "$next/medium.iso" "$label" "$work/iso-back"
verify_fat "$stage" "$next/medium.img" "$label" "$work/fat-back"

swap_out "$out"
echo "medium:     $out/medium"
echo "ISO image:  $out/medium.iso ($(stat -c %s "$out/medium.iso") bytes, label $label)"
echo "FAT image:  $out/medium.img ($(stat -c %s "$out/medium.img") bytes, label $label)"
