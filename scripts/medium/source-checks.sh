# shellcheck shell=bash
# Sourced by make-medium.sh: refuses, with one line on standard error, a
# SOURCE folder that would not make a medium, or not the same medium on
# both images. Every check runs before anything is built or written.

refuse() {
    printf 'make-medium: %s\n' "$*" >&2
    exit 1
}

# check_source SOURCE (a resolved path)
check_source() {
    local source=$1
    [ -d "$source" ] || refuse "SOURCE $source is not a folder"
    [ -d "$source/Software/Install" ] || refuse "SOURCE $source holds no Software/Install folder"
    check_utf8_names "$source"
    check_links "$source"
    check_kinds "$source"
    check_readable "$source"
    [ -n "$(find -L "$source/Software/Install" -name Oberlune.app -type d -print -quit)" ] ||
        refuse "SOURCE $source holds no Oberlune.app folder below Software/Install"
    check_root_names "$source"
    check_fat_names "$source"
    check_joliet_names "$source"
    check_fat_sizes "$source"
}

# Both images keep names in Unicode (FAT's long names and Joliet in UTF-16,
# Rock Ridge as UTF-8), so a name that is not UTF-8 has no right spelling
# there; named with its bytes escaped, on one line whatever it holds.
check_utf8_names() {
    local bad
    bad=$(find "$1" -mindepth 1 -print0 | LC_ALL=C.UTF-8 grep -zaxv -m 1 '.*' | tr -d '\0') || true
    [ -z "$bad" ] || refuse "$(printf '%q' "$bad") has a name that is not UTF-8; the images keep names in Unicode"
}

# A FAT file system cannot hold symbolic links, so the medium gets copies of
# what they point to, on both images alike. That is only sound for links
# that lead to something inside SOURCE: a dangling link has nothing to copy,
# one that leads out would put files of this machine on the medium, and a
# loop has no end.
check_links() {
    local source=$1 link target
    while IFS= read -r -d '' link; do
        target=$(realpath -e -- "$link" 2>/dev/null) ||
            refuse "the symbolic link $link points to nothing"
        case $target in
        "$source" | "$source"/*) ;;
        *) refuse "the symbolic link $link leads out of SOURCE (to $target); put a copy of what it points to in its place" ;;
        esac
    done < <(find "$source" -type l -print0)
    # find names a loop of links, and anything else it cannot walk.
    local trouble
    if ! trouble=$(find -L "$source" -mindepth 1 -printf '' 2>&1); then
        refuse "SOURCE cannot be copied whole: ${trouble%%$'\n'*}"
    fi
}

check_kinds() {
    local odd
    odd=$(find -L "$1" \( -type p -o -type s -o -type b -o -type c \) -print -quit)
    [ -z "$odd" ] || refuse "$odd is a FIFO, socket or device; a medium holds files and folders only"
}

check_readable() {
    local closed
    closed=$(find -L "$1" \( ! -readable -o -type d ! -executable \) -print -quit)
    [ -z "$closed" ] || refuse "$closed cannot be read by $(id -un), so it cannot go onto the medium"
}

# The root gets the launcher and the autorun script; a SOURCE that brings
# its own, or another name that desktops look for, would change which one
# runs.
check_root_names() {
    local entry name
    for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        name=${entry##*/}
        case ${name,,} in
        .autorun | autorun | autorun.sh)
            refuse "SOURCE already holds $name at its root, where desktops would take it for the medium's autorun.sh; remove it from SOURCE"
            ;;
        launcher.app | launcher)
            refuse "SOURCE already holds $name at its root, where the medium gets its own launcher; remove it from SOURCE"
            ;;
        esac
    done
}

# Names that FAT cannot hold: mtools would rename them (a final dot or space
# is dropped) or stop, and the two images would differ. Case is not told
# apart on FAT: two names in one folder that differ only in case collide.
check_fat_names() {
    local source=$1 bad control=$'\001'-$'\037'$'\177'
    bad=$(LC_ALL=C find -L "$source" -mindepth 1 \( -name '*[<>:"\\|?*]*' -o -name "*[$control]*" \
        -o -name '*.' -o -name '* ' \) -print -quit)
    [ -z "$bad" ] || refuse "$bad has a name FAT cannot hold (it has one of < > : \" \\ | ? * or a control character, or ends in a dot or space)"

    # Upper case as the UTF-8 locale has it, beyond ASCII too.
    local LC_ALL=C.UTF-8
    local -A seen=()
    local path key
    while IFS= read -r -d '' path; do
        key=${path^^}
        [ -z "${seen[$key]+set}" ] ||
            refuse "$path and ${seen[$key]} differ only in case, which FAT cannot tell apart"
        seen[$key]=$path
    done < <(find -L "$source" -mindepth 1 -print0)
}

# Joliet, the ISO tree that Windows reads, holds 103 UTF-16 characters of
# a name and none beyond U+FFFF, and writes ';' as '_': such a name would
# differ between the ISO's two trees and the FAT image.
check_joliet_names() {
    local bad
    bad=$(LC_ALL=C.UTF-8 find -L "$1" -mindepth 1 -name '*;*' -print -quit)
    [ -z "$bad" ] || refuse "$bad has a name Joliet cannot hold (a ';')"
    bad=$(find -L "$1" -mindepth 1 -print0 | LC_ALL=C.UTF-8 grep -zaP -m 1 '[^\x{0}-\x{FFFF}]|[^/]{104,}$' | tr -d '\0') || true
    [ -z "$bad" ] || refuse "$bad has a name Joliet cannot hold (more than 103 characters, or one beyond U+FFFF)"
}

check_fat_sizes() {
    local big
    big=$(find -L "$1" -type f -size +4294967295c -print -quit)
    [ -z "$big" ] || refuse "$big is 4 GiB or larger; a FAT32 file holds at most 4 GiB less one byte"
}
