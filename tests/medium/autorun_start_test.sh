#!/usr/bin/env bash
# autorun.sh on the host's own file systems, started as desktops and users
# start it: "/bin/sh <root>/autorun.sh" with or without its run bit, as a
# program, by relative names and through a link, and under busybox alone.
# Each time the launcher beside it must take over autorun.sh's process,
# run the installer in the caller's working folder and end with it.
. "$(dirname "$0")/lib.sh"

marked_medium
ln -s "$medium" "$scratch/link to medium"
busybox_bin=$scratch/busybox-bin
mkdir -p "$busybox_bin"
busybox --install -s "$busybox_bin"

# run_case NAME FOLDER COMMAND...: COMMAND started from FOLDER runs the
# installer as the child of the process it started (exec, not a fork), in
# FOLDER, without arguments, and everything ends with status 0 and quietly.
run_case() {
    local name=$1 folder=$2
    shift 2
    rm -f "$trace/installer"
    cd "$folder"
    start "$scratch/out.txt" "$scratch/err.txt" "$@"
    cd "$scratch"
    finish_within "$pid" 30
    if [ "$status" != 0 ]; then
        not_ok "$name" "status $status; stderr: $(cat "$scratch/err.txt")"
        return
    fi
    if [ ! -f "$trace/installer" ]; then
        not_ok "$name" "the installer did not run"
        return
    fi
    expect_equal "$name" "parent=$pid|folder=$folder|arguments=0|" \
        "$(tr '\n' '|' <"$trace/installer")$(cat "$scratch/err.txt")"
}

chmod 0644 "$medium/autorun.sh"
run_case "/bin/sh and the full path, without a run bit, from another folder" \
    "$elsewhere" /bin/sh "$medium/autorun.sh"
run_case "/bin/sh and a path relative to the working folder" \
    "$scratch/made here" /bin/sh medium/autorun.sh
run_case "/bin/sh and a path that climbs with .." \
    "$elsewhere" /bin/sh ../"made here"/medium/autorun.sh
run_case "/bin/sh and the full path, from the medium's root (how GNOME's Run starts it)" \
    "$medium" /bin/sh "$medium/autorun.sh"
run_case "/bin/sh and the bare name, from the medium's root" \
    "$medium" /bin/sh autorun.sh
run_case "/bin/sh through a symbolic link to the medium's root" \
    "$elsewhere" /bin/sh "$scratch/link to medium/autorun.sh"
run_case "busybox sh with nothing but busybox's applets" \
    "$elsewhere" env PATH="$busybox_bin" "$busybox_bin/sh" "$medium/autorun.sh"
chmod 0755 "$medium/autorun.sh"
run_case "started as a program through its run bit (how XFCE starts it)" \
    "$elsewhere" "$medium/autorun.sh"
run_case "/bin/sh and the full path, with its run bit" \
    "$elsewhere" /bin/sh "$medium/autorun.sh"

# The launcher's status is autorun.sh's: an installer that cannot start
# makes the launcher end with 126.
cp -a "$medium" "$scratch/broken"
chmod 0644 "$scratch/broken/Software/Install/Jorvo/Oberlune.app/Contents/MacOS/Oberlune"
rm -f "$trace/installer"
start "$scratch/out.txt" "$scratch/err.txt" /bin/sh "$scratch/broken/autorun.sh"
finish_within "$pid" 30
expect_equal "autorun.sh ends with the launcher's own status" "126 no installer" \
    "$status $([ -e "$trace/installer" ] && echo installer || echo no installer)"

# Without the launcher: one line that names it, and 127.
cp -a "$medium" "$scratch/no-launcher"
rm "$scratch/no-launcher/Launcher.app/Contents/MacOS/Launcher"
start "$scratch/out.txt" "$scratch/err.txt" /bin/sh "$scratch/no-launcher/autorun.sh"
finish_within "$pid" 30
expect_equal "without a launcher: status 127 and one line naming it" \
    "127|1|yes" \
    "$status|$(wc -l <"$scratch/err.txt")|$(grep -qF "$scratch/no-launcher/Launcher.app/Contents/MacOS/Launcher is missing" "$scratch/err.txt" && echo yes)"

finish
