#!/usr/bin/env bash
# Runs the launcher end to end under valgrind's memcheck, once for each way
# a medium and a desktop can go, and fails unless every run is clean: no
# memory errors, nothing definitely lost, and no descriptor left open at
# exit beyond the three standard ones.
# Usage: scripts/valgrind.sh     (logs stay in build/valgrind/logs)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" valgrind
ensure_static_libraries

# The debug build: valgrind's reports then name lines.
cmake --preset default >/dev/null
cmake --build --preset default --target launcher x_test_client
launcher_binary=$PWD/build/default/launcher
client=$PWD/build/default/tests/x_test_client
logs=$PWD/build/valgrind/logs
rm -rf "$logs"
mkdir -p "$logs"

work=$(mktemp -d)
started=() # every process this script starts, to end them by their id
sessions=() # process groups it starts, to end them whole
cleanup() {
    local pid
    for pid in "${sessions[@]}"; do
        kill -KILL -- "-$pid" 2>/dev/null || true
    done
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL $1: $2" >&2
    failures=$((failures + 1))
}

# A medium with the launcher at Launcher.app/Contents/MacOS/Launcher; prints
# its root.
medium() {
    local root=$work/$1
    mkdir -p "$root/Launcher.app/Contents/MacOS" "$root/Software/Install"
    cp "$launcher_binary" "$root/Launcher.app/Contents/MacOS/Launcher"
    echo "$root"
}

# installer ROOT BUNDLE SCRIPT: a bundle below Software/Install whose main
# executable is a shell script.
installer() {
    local macos=$1/Software/Install/$2/Contents/MacOS
    mkdir -p "$macos"
    local name
    name=$(basename "$2" .app)
    printf '#!/bin/sh\n%s\n' "$3" >"$macos/$name"
    chmod 755 "$macos/$name"
}

# memcheck NAME PROGRAM: becomes valgrind running PROGRAM, so run it in a
# subshell or in the background; then $! is valgrind itself.
memcheck() {
    # Only 0, 1 and 2 reach the launcher, whatever this shell was given.
    local fd
    for fd in /proc/$BASHPID/fd/*; do
        fd=${fd##*/}
        [ "$fd" -gt 2 ] && eval "exec $fd>&-"
    done
    exec valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
        --track-fds=yes --error-exitcode=99 --log-file="$logs/$1.log" \
        "$2" </dev/null >/dev/null 2>"$logs/$1.stderr"
}

# What valgrind says once the launcher has ended: no errors, nothing
# definitely lost, and open at exit only the standard descriptors and
# valgrind's own log, which it counts too. With "killed" the launcher was
# ended by a signal, which leaves its descriptors for the system to close,
# so only the memory is checked.
check_log() {
    local name=$1 log=$logs/$1.log
    grep -q "ERROR SUMMARY: 0 errors" "$log" || fail "$name" "memory errors or leaks, see $log"
    [ "${2:-}" = killed ] && return
    local fds
    fds=$(grep -o "FILE DESCRIPTORS: [0-9]* open ([0-9]* std)" "$log" | tail -n 1)
    [[ $fds =~ ([0-9]+)\ open\ \(([0-9]+)\ std\) ]] || { fail "$name" "no descriptor report in $log"; return; }
    local own
    # Valgrind's own log, wherever it was written (the Wayland run writes it
    # in a folder its user may enter, and it is copied here afterwards).
    own=$(grep -c "Open file descriptor [0-9]*: .*/$name\.log\$" "$log" || true)
    [ $((BASH_REMATCH[1] - own)) = "${BASH_REMATCH[2]}" ] || fail "$name" "descriptors left open at exit ($fds), see $log"
}

# run NAME ROOT "STATUS...": runs the medium's launcher to its end and checks
# its status against those given, and its log.
run() {
    local status=0
    (memcheck "$1" "$2/Launcher.app/Contents/MacOS/Launcher") || status=$?
    [[ " $3 " == *" $status "* ]] || fail "$1" "ended with $status, expected $3"
    check_log "$1"
    echo "ran $1" >&2
}

# ---- Media -------------------------------------------------------------------

root=$(medium sample)
cp -a sample/medium/. "$root/"
run sample "$root" 0
grep -q "installer: done" "$logs/sample.stderr" || fail sample "the installer did not run to its end"

root=$(medium binary-plist)
installer "$root" Jorvo/Oberlune.app "echo output; touch '$work/binary-plist.ran'; exit 3"
mv "$root/Software/Install/Jorvo/Oberlune.app/Contents/MacOS/Oberlune" "$root/Software/Install/Jorvo/Oberlune.app/Contents/MacOS/Setup"
# A binary list naming Setup.
cp fuzz/seeds/info_plist/binary "$root/Software/Install/Jorvo/Oberlune.app/Contents/Info.plist"
run binary-plist "$root" 0
[ -e "$work/binary-plist.ran" ] || fail binary-plist "the executable the list names did not run"

root=$(medium chatty-installer)
installer "$root" Oberlune.app 'head -c 50000000 /dev/zero; exec >&-; sleep 1'
run chatty-installer "$root" 0

root=$(medium installer-killed)
installer "$root" Oberlune.app 'kill -KILL $$'
run installer-killed "$root" 0

root=$(medium not-a-folder)
printf 'not a bundle' >"$root/Software/Install/Oberlune.app"
run not-a-folder "$root" 0

root=$(medium not-executable)
installer "$root" Oberlune.app 'exit 0'
chmod 644 "$root/Software/Install/Oberlune.app/Contents/MacOS/Oberlune"
# Under valgrind the start of a child cannot report its failure back, so the
# launcher sees a child that ended with 127 instead of a failed start.
run not-executable "$root" "126 0"

# A folder the walk could not read before the installer would end the
# launcher with 126 (for a user it is refused to); one after the installer
# is never reached.
root=$(medium unreadable-folders)
mkdir -p "$root/Software/Install/c/locked" "$root/Software/Install/b"
installer "$root" b/Oberlune.app 'exit 0'
chmod 000 "$root/Software/Install/c/locked"
run unreadable-folders "$root" 0
chmod 755 "$root/Software/Install/c/locked"

# Nothing found: it stays until ended from outside.
root=$(medium nothing-found)
memcheck nothing-found "$root/Launcher.app/Contents/MacOS/Launcher" &
idle=$!
started+=("$idle")
sleep 3
kill -TERM "$idle"
wait "$idle" || true
check_log nothing-found killed
echo "ran nothing-found" >&2

# ---- A desktop ---------------------------------------------------------------

Xvfb -displayfd 9 -nolisten tcp -screen 0 1024x768x24 9>"$work/display" 2>"$logs/xvfb.stderr" &
server=$!
started+=("$server")
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
openbox >"$logs/openbox.out" 2>&1 &
started+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done

# Quillmere, and a bystander in front of it; each stays while its input is
# open.
mkfifo "$work/quill.in" "$work/bystander.in"
"$client" --listed --class 'quillmere\0Quillmere\0' --gtk-id com.jorvo.Quillmere <"$work/quill.in" >"$work/quill.out" &
started+=($!)
exec 7>"$work/quill.in"
for _ in $(seq 100); do [ -s "$work/quill.out" ] && break; sleep 0.1; done
"$client" --listed --class 'by\0Bystander\0' <"$work/bystander.in" >"$work/bystander.out" &
started+=($!)
exec 8>"$work/bystander.in"
for _ in $(seq 100); do [ -s "$work/bystander.out" ] && break; sleep 0.1; done
quill=$(awk '{ print $3; exit }' "$work/quill.out")

active_is_quillmere() {
    local active
    active=$(xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | grep -o '0x[0-9a-f]*' | head -n 1)
    [ -n "$active" ] && [ $((active)) = "$quill" ]
}

# The installer's window is Oberlune's; the launcher brings Quillmere up.
root=$(medium desktop)
installer "$root" Vendor/Oberlune.app "sleep 4 | '$client' --listed --class 'oberlune\\0Oberlune\\0'"
memcheck desktop "$root/Launcher.app/Contents/MacOS/Launcher" &
desktop=$!
started+=("$desktop")
activated=no
for _ in $(seq 150); do
    if active_is_quillmere; then activated=yes; break; fi
    sleep 0.1
done
status=0
wait "$desktop" || status=$?
[ "$activated" = yes ] || fail desktop "Quillmere never came to the front"
[ "$status" = 0 ] || fail desktop "ended with $status, expected 0"
check_log desktop
echo "ran desktop" >&2

# The server dies while the installer runs.
root=$(medium server-killed)
installer "$root" Oberlune.app 'sleep 3'
memcheck server-killed "$root/Launcher.app/Contents/MacOS/Launcher" &
victim=$!
started+=("$victim")
sleep 1.5
{ kill -KILL "$server" && wait "$server"; } 2>/dev/null || true
status=0
wait "$victim" || status=$?
[ "$status" = 0 ] || fail server-killed "ended with $status, expected 0"
check_log server-killed
echo "ran server-killed" >&2

# ---- A wlroots session -------------------------------------------------------

# sway as the tests run it (tests/helpers/WaylandCompositor.cpp): headless,
# as an unprivileged user when this runs as root, in a D-Bus session and a
# process group of its own; the launcher runs in it as that user.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    id oberlune-wayland >/dev/null 2>&1 ||
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin oberlune-wayland 2>/dev/null || true
    as_user=(setpriv --reuid="$(id -u oberlune-wayland)" --regid="$(id -g oberlune-wayland)" --clear-groups --)
    chmod 755 "$work"
fi
# What the session's user runs and writes lies in $work, which it may
# enter: the clone, and so $logs, may lie where only its owner may.
user_logs=$work/wayland-logs
mkdir -p "$user_logs"
[ ${#as_user[@]} -eq 0 ] || chown oberlune-wayland "$user_logs"
session=$work/wayland-session
mkdir -p "$session/runtime" "$session/home"
[ ${#as_user[@]} -eq 0 ] || chown oberlune-wayland "$session/runtime" "$session/home"
chmod 700 "$session/runtime" "$session/home"
echo "exec env > '$session/runtime/environment.part' && mv '$session/runtime/environment.part' '$session/runtime/environment'" >"$session/sway.config"
env -u WAYLAND_DISPLAY -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$session/home" XDG_RUNTIME_DIR="$session/runtime" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    "${as_user[@]}" setsid dbus-run-session -- sway -c "$session/sway.config" >"$logs/sway.log" 2>&1 &
sway=$!
started+=("$sway")
sessions+=("$sway")
for _ in $(seq 300); do [ -s "$session/runtime/environment" ] && break; sleep 0.1; done
wayland_env=()
while IFS= read -r line; do
    case $line in WAYLAND_DISPLAY=* | XDG_RUNTIME_DIR=* | DISPLAY=* | DBUS_SESSION_BUS_ADDRESS=* | HOME=* | SWAYSOCK=*) wayland_env+=("$line") ;; esac
done <"$session/runtime/environment"
gtk_window=$work/gtk_window.py
install -m 755 tests/support/gtk_window.py "$gtk_window"

focused() {
    env "${wayland_env[@]}" swaymsg -t get_tree | python3 tests/support/sway_focused.py
}

mkfifo "$work/wayland-quill.in"
env "${wayland_env[@]}" "${as_user[@]}" "$gtk_window" com.jorvo.Quillmere --application-id com.jorvo.Quillmere \
    <"$work/wayland-quill.in" >"$work/wayland-quill.out" 2>"$logs/wayland-quill.stderr" &
started+=($!)
exec 6>"$work/wayland-quill.in"
for _ in $(seq 200); do [ "$(focused)" = com.jorvo.Quillmere ] && break; sleep 0.1; done
env "${wayland_env[@]}" "${as_user[@]}" "$gtk_window" Bystander </dev/null >/dev/null 2>"$logs/wayland-bystander.stderr" &
started+=($!)
for _ in $(seq 200); do [ "$(focused)" = Bystander ] && break; sleep 0.1; done

root=$(medium wayland)
installer "$root" Vendor/Oberlune.app "sleep 4 | '$gtk_window' Oberlune"
chmod -R go+rX "$root"
(export "${wayland_env[@]}"; exec "${as_user[@]}" bash -c "$(declare -f memcheck); logs='$user_logs'; memcheck wayland '$root/Launcher.app/Contents/MacOS/Launcher'") &
desktop=$!
started+=("$desktop")
activated=no
for _ in $(seq 150); do
    if [ "$(focused)" = com.jorvo.Quillmere ]; then activated=yes; break; fi
    sleep 0.1
done
status=0
wait "$desktop" || status=$?
[ "$activated" = yes ] || fail wayland "Quillmere never came to the front"
cp "$user_logs/wayland.log" "$user_logs/wayland.stderr" "$logs/" 2>/dev/null || true
[ "$status" = 0 ] || fail wayland "ended with $status, expected 0"
check_log wayland
echo "ran wayland" >&2
{ kill -KILL -- "-$sway" && wait "$sway"; } 2>/dev/null || true

if [ "$failures" -gt 0 ]; then
    echo "valgrind: $failures failure(s); logs in $logs" >&2
    exit 1
fi
echo "valgrind: every run clean; logs in $logs" >&2
