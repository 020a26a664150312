# shellcheck shell=bash
# Sourced by make-medium.sh: OUT is replaced whole or not at all. The new
# OUT is built beside it, in a folder of its own on the same file system;
# only once it is complete and read back is the old OUT renamed aside, the
# new one renamed in, and the old one removed. SIGTERM, SIGHUP and SIGINT
# during the two renames are held until both are done, so that, whenever
# the maker is interrupted, OUT holds either the old medium or the new one.

# check_out OUT (a resolved path): an OUT that exists must be a folder
# holding nothing but what an earlier run made, since all of it goes.
check_out() {
    local out=$1 entry name
    [ -e "$out" ] || [ -L "$out" ] || return 0
    [ -d "$out" ] || refuse "OUT $out is not a folder"
    for entry in "$out"/* "$out"/.[!.]* "$out"/..?*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        name=${entry##*/}
        case $name in
        medium | medium.iso | medium.img) ;;
        *) refuse "OUT $out holds $(printf '%q' "$name"), which the maker did not make; OUT is replaced whole, so name a new folder or an earlier OUT" ;;
        esac
    done
}

# begin_out OUT: sets $work to a fresh folder beside OUT, removed on exit,
# and $next to the new OUT inside it, to be filled.
begin_out() {
    local out=$1 parent
    local held=
    parent=$(dirname -- "$out")
    mkdir -p -- "$parent"
    # A signal between the folder's making and the trap that removes it
    # would leave it behind: held until the trap is there.
    trap 'held=129' HUP
    trap 'held=130' INT
    trap 'held=143' TERM
    work=$(mktemp -d "$parent/.${out##*/}.make-medium.XXXXXX")
    trap 'remove_tree "$work"' EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    [ -z "$held" ] || exit "$held"
    next=$work/next
    mkdir -- "$next"
}

# swap_out OUT: the new OUT in, the old one, if any, aside into $work,
# which goes on exit.
swap_out() {
    local out=$1 held=
    trap 'held=129' HUP
    trap 'held=130' INT
    trap 'held=143' TERM
    if [ -e "$out" ] || [ -L "$out" ]; then
        mv -T -- "$out" "$work/previous"
    fi
    mv -T -- "$next" "$out"
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    [ -z "$held" ] || exit "$held"
}
