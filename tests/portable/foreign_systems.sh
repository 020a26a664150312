#!/usr/bin/env bash
# The launcher on foreign systems: minimal Debian 12 and 13 systems
# (debootstrap --variant=minbase, made once into a cache by
# scripts/debian-chroot.sh), which have neither libplist nor the X client
# libraries, and nothing installed beyond minbase. Each gets two media with
# the launcher at Launcher.app/Contents/MacOS/Launcher: the sample medium,
# whose installer is a shell script named by an XML Info.plist, and one
# whose installer is a static program named by a binary Info.plist, which
# writes down how it was started. Each medium runs in a
# chroot without /proc, where the launcher finds its bundle through
# AT_EXECFN (started by an absolute and by a relative path), and with /proc
# mounted, where it finds it through /proc/self/exe; and started through
# the dynamic loader its ELF header names, as a medium without run
# permission needs, with and without /proc. Every run must end with status
# 0 after the installer ran.
# Usage: foreign_systems.sh LAUNCHER MARK_INSTALLER
# Needs root: it skips (77) without, except in CI, where that fails.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 LAUNCHER MARK_INSTALLER" >&2; exit 2; }
launcher=$(realpath "$1")
installer=$(realpath "$2")
repo=$(cd "$(dirname "$0")/../.." && pwd)
suites=(bookworm trixie)

if [ "$(id -u)" -ne 0 ]; then
    if [ "${CI:-}" = true ]; then
        echo "$0: needs root to make and enter chroots, and CI runs as root" >&2
        exit 1
    fi
    echo "$0: skipped, making and entering chroots needs root" >&2
    exit 77
fi

work=$(mktemp -d)
scratch=() # media folders inside the systems
cleanup() {
    local folder
    for folder in "${scratch[@]}"; do
        rm -rf --one-file-system "$folder"
    done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
runs=0
fail() {
    echo "FAIL $1: $2" >&2
    failures=$((failures + 1))
}

# Installed here once: the two makers below run at the same time, and two
# apt-get runs at once would trip over each other's lock.
. "$repo/scripts/packages.sh"
ensure_packages debootstrap debian-archive-keyring
# Both systems at once: the first time, each takes about half a minute.
declare -A roots
pids=()
for suite in "${suites[@]}"; do
    bash "$repo/scripts/debian-chroot.sh" "$suite" >"$work/$suite.root" 2>"$work/$suite.log" &
    pids+=($!)
done
for index in "${!suites[@]}"; do
    suite=${suites[$index]}
    if ! wait "${pids[$index]}"; then
        cat "$work/$suite.log" >&2
        echo "$0: could not make the $suite system" >&2
        exit 1
    fi
    cat "$work/$suite.log" >&2
    roots[$suite]=$(cat "$work/$suite.root")
done

# medium FOLDER KIND: lays out a medium of KIND (sample, program) in
# FOLDER/medium.
medium() {
    local folder=$1
    mkdir -p "$folder/medium/Launcher.app/Contents/MacOS"
    cp "$launcher" "$folder/medium/Launcher.app/Contents/MacOS/Launcher"
    case "$2" in
        sample) cp -a "$repo/sample/medium/." "$folder/medium/" ;;
        program)
            # A binary property list naming the executable Setup, so the
            # launcher's libplist reads both kinds on the foreign system.
            local contents=$folder/medium/Software/Install/Vendor/Oberlune.app/Contents
            mkdir -p "$contents/MacOS"
            cp "$repo/fuzz/seeds/info_plist/binary" "$contents/Info.plist"
            cp "$installer" "$contents/MacOS/Setup"
            ;;
    esac
}

loader=$(LC_ALL=C readelf -l "$launcher" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
[ -n "$loader" ] || { echo "$0: $launcher names no loader" >&2; exit 1; }

# What runs inside the chroot: checks that /proc is as the run wants it,
# then becomes the launcher. $1: the medium's root inside the system.
declare -A starts=(
    [absolute-no-proc]='[ ! -e /proc/self ] || exit 98; exec "$1/Launcher.app/Contents/MacOS/Launcher"'
    [relative-no-proc]='[ ! -e /proc/self ] || exit 98; cd "$1" && exec ./Launcher.app/Contents/MacOS/Launcher'
    [absolute-proc]='[ -e /proc/self/exe ] || exit 99; exec "$1/Launcher.app/Contents/MacOS/Launcher"'
    [loader-no-proc]='[ ! -e /proc/self ] || exit 98; cd "$1/Software" && exec "$2" ../Launcher.app/Contents/MacOS/Launcher'
    [loader-proc]='[ -e /proc/self/exe ] || exit 99; cd / && exec "$2" "$1/Launcher.app/Contents/MacOS/Launcher"'
)

for suite in "${suites[@]}"; do
    root=${roots[$suite]}
    # Otherwise the runs would show nothing about libraries.
    found=$(find "$root/usr" \( -name 'libplist*' -o -name 'libxcb.so*' -o -name 'libXau.so*' \) -print -quit)
    [ -z "$found" ] || fail "$suite" "the system has $found, so it cannot show the launcher needs none"

    for kind in sample program; do
        for start in absolute-no-proc relative-no-proc absolute-proc loader-no-proc loader-proc; do
            name="$suite $kind $start"
            runs=$((runs + 1))
            folder=$(mktemp -d "$root/tmp/oberlune-medium.XXXXXX")
            scratch+=("$folder")
            medium "$folder" "$kind"
            inside=${folder#"$root"}
            # /proc is mounted in a mount namespace of the run's own, so it
            # goes with the run whatever happens to this script.
            mount_proc=
            [[ $start == *-no-proc ]] || mount_proc='mount -t proc proc "$0/proc" &&'
            status=0
            failed_before=$failures
            env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin MARK="$inside/mark" \
                timeout 60 unshare --mount --propagation private \
                sh -c "$mount_proc exec chroot \"\$0\" /bin/sh -c '${starts[$start]}' sh \"\$1\" \"\$2\"" \
                "$root" "$inside/medium" "$loader" \
                </dev/null >"$folder/stdout" 2>"$folder/stderr" || status=$?
            case "$status" in
                0) ;;
                98 | 99) fail "$name" "/proc was not as this run needs it"; continue ;;
                124) fail "$name" "the launcher had not ended after 60 s"; continue ;;
                *) fail "$name" "ended with $status: $(tail -n 3 "$folder/stderr")"; continue ;;
            esac
            case "$kind" in
                sample)
                    grep -q "Oberlune installer: done" "$folder/stderr" ||
                        fail "$name" "the sample installer did not run to its end: $(cat "$folder/stderr")"
                    ;;
                program)
                    mark=$(cat "$folder/mark" 2>/dev/null || echo "no mark")
                    [ "$mark" = "arguments=0 stdout=pipe" ] ||
                        fail "$name" "the installer wrote '$mark', expected 'arguments=0 stdout=pipe'"
                    ;;
            esac
            [ "$failures" -gt "$failed_before" ] || echo "ok $name" >&2
            rm -rf --one-file-system "$folder"
        done
    done
done

if [ "$failures" -gt 0 ]; then
    echo "foreign systems: $failures of $runs runs failed" >&2
    exit 1
fi
echo "foreign systems: all $runs runs ended with 0 after their installer ran" >&2
