#!/usr/bin/env bash
# Runs inside the guest for launcher_on_media_test.sh, as the desktop user,
# with the media that make-medium.sh made mounted by udisks. Each argument
# names what medium n (in order) holds and how it is mounted:
#   script-fat script-rr script-joliet   a #!/bin/sh installer, 0755 in SOURCE
#   elf-fat elf-rr elf-joliet            a dynamic ELF installer (report_start)
#   noexec-fat                           the script medium, mounted noexec
#   mode644-rr                           the script installer made 0644 in SOURCE
#   static-fat                           a static ELF installer (write_mark)
# fat: medium.img (FAT32); rr: medium.iso (Rock Ridge and Joliet); joliet: an
# ISO of OUT/medium with Joliet alone.
#
# Every medium's autorun.sh runs as GNOME runs it, "/bin/sh ROOT/autorun.sh",
# from the user's home folder, with no input and its output on files. The
# installers write down how they were started (tests/support/report_start.cpp
# lists the lines) into the file REPORT_TO names, which the launcher hands on
# with the rest of its environment; the installer's parent is the launcher,
# so the report also tells whether autorun.sh started the launcher directly or
# through its loader. Prints "ok ..." or "FAIL ..." for each check, one
# "outcome ..." line a run, and ends with 1 after any failure.
set -uo pipefail

[ $# -eq "$MEDIUM_COUNT" ] || { echo "FAIL: $# kinds given for $MEDIUM_COUNT media"; exit 1; }
readonly installer_below=Software/Install/Vendor/Oberlune.app/Contents/MacOS/Oberlune
readonly launcher_below=Launcher.app/Contents/MacOS/Launcher
# Far beyond the second a start takes under emulation: a launcher that cannot
# find its installer stays idle, and that must show as a failure.
readonly limit=30
failures=0
scratch=$(mktemp -d /tmp/launcher-on-media.XXXXXX)
reports=$MEDIUM_RESULTS
cd "$HOME" || exit 1
here=$(pwd -P)

fail() {
    echo "FAIL $1: $2"
    failures=$((failures + 1))
}

ok() { echo "ok $1: $2"; }

# check NAME WHAT COMMAND...: ok when COMMAND succeeds.
check() {
    local name=$1 what=$2
    shift 2
    if "$@"; then ok "$name" "$what"; else fail "$name" "$what"; fi
}

# mount_options POINT: the mount's own options, then the file system's.
mount_options() {
    awk -v target="$1" '$5 == target { for (i = 7; $i != "-"; i++); print $6 "," $(i + 3) }' /proc/self/mountinfo
}

# value KEY: the value of the report line "KEY value" in $report.
value() {
    sed -n "s/^$1 //p" "$report" | head -n 1
}

is_loader() {
    case ${1##*/} in ld-linux*.so* | ld-*.so*) return 0 ;; esac
    return 1
}

# start NAME PROGRAM ARGS...: runs PROGRAM from the home folder with no
# input, within the limit; sets $status, $out, $err, $report (the file the
# installer was to write), $took (milliseconds) and $timed_out (1 when it
# was stopped, which counts as a failure already).
start() {
    local name=$1
    shift
    report=$reports/$name.report
    out=$scratch/$name.out
    err=$scratch/$name.err
    rm -f "$report" "$report.part"
    status=0
    local began
    began=$(date +%s%N)
    REPORT_TO=$report MARK=$report timeout --kill-after=5 "$limit" "$@" </dev/null >"$out" 2>"$err" || status=$?
    took=$((($(date +%s%N) - began) / 1000000)) # ms
    timed_out=0
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        timed_out=1
        fail "$name" "had not ended after $limit s, so it was stopped (a launcher that finds no installer waits for ever)$(stderr_said)"
    fi
}

# stderr_said: what the last run wrote to stderr, if anything, for a message.
stderr_said() {
    [ ! -s "$err" ] || printf '; stderr: %s' "$(head -c 300 "$err")"
}

# launcher_route MOUNT: how the launcher that started the installer was
# started, from the parent lines of $report: "direct" (the file itself),
# "loader" (the loader its ELF header names, given the launcher's path), or
# a description of anything else.
launcher_route() {
    local launcher=$1/$launcher_below parent arg0 arg1
    parent=$(value parent-exe)
    arg0=$(sed -n 's/^parent-arg 0 //p' "$report")
    arg1=$(sed -n 's/^parent-arg 1 //p' "$report")
    if [ "$parent" = "$launcher" ] && [ "$arg0" = "$launcher" ]; then
        echo direct
    elif is_loader "$parent" && [ "$(realpath -e "$arg0" 2>/dev/null)" = "$parent" ] && [ "$arg1" = "$launcher" ]; then
        echo loader
    else
        echo "unknown (parent $parent, argv $arg0 $arg1)"
    fi
}

# installer_route KIND INSTALLER: how the installer itself was started, from
# /proc/self/exe in $report.
installer_route() {
    local exe
    exe=$(value exe)
    if [ "$1" = script ]; then
        # Run through its #! line by the kernel or by the launcher: the
        # process looks the same.
        [ "$exe" = "$(realpath /bin/sh)" ] && echo "through /bin/sh" || echo "unknown (exe $exe)"
    elif [ "$exe" = "$2" ]; then
        echo direct
    elif is_loader "$exe"; then
        echo loader
    else
        echo "unknown (exe $exe)"
    fi
}

# expect_ran NAME KIND MOUNT LAUNCHER_ROUTE [INSTALLER_ROUTE]: autorun.sh
# ended with 0 after the installer on MOUNT ran with the launcher's pipe
# as its output, started by its path on MOUNT, in our working folder.
expect_ran() {
    local name=$1 kind=$2 mount=$3 route=$4 installer_way=${5:-}
    local installer=$mount/$installer_below before=$failures
    if [ "$timed_out" = 0 ]; then
        [ "$status" -eq 0 ] || fail "$name" "autorun.sh ended with $status, not 0$(stderr_said)"
        [ ! -s "$err" ] || fail "$name" "autorun.sh wrote to stderr: $(head -c 300 "$err")"
        [ -e "$report" ] || fail "$name" "the installer did not run: it wrote no report"
    fi
    if [ ! -e "$report" ]; then
        echo "outcome $name: $took ms, status $status, installer not run"
        return
    fi
    local actual_route actual_installer
    actual_route=$(launcher_route "$mount")
    actual_installer=$(installer_route "$kind" "$installer")
    [ "$(value argc)" = 1 ] || fail "$name" "the installer got argc $(value argc), not 1"
    [ "$(value argv0)" = "$installer" ] ||
        fail "$name" "the installer's \$0/argv[0] is '$(value argv0)', not its path on this medium, $installer"
    [ "$(value cwd)" = "$here" ] || fail "$name" "the installer ran in $(value cwd), not in autorun's working folder $here"
    [[ $(value stdout) == pipe:* ]] || fail "$name" "the installer's standard output is $(value stdout), not a pipe"
    [ "$actual_route" = "$route" ] || fail "$name" "autorun.sh started the launcher $actual_route, expected $route"
    [ -z "$installer_way" ] || [ "$actual_installer" = "$installer_way" ] ||
        fail "$name" "the launcher started the installer $actual_installer, expected $installer_way"
    [ "$failures" -gt "$before" ] || ok "$name" "ran its installer as $installer, output on a pipe"
    echo "outcome $name: $took ms, status $status, launcher $actual_route, installer $actual_installer"
}

# expect_refused NAME WHY: the launcher ended with 126, silently, and the
# installer did not run.
expect_refused() {
    local name=$1 why=$2 before=$failures
    [ "$timed_out" = 1 ] || [ "$status" -eq 126 ] || fail "$name" "ended with $status, not 126 ($why)"
    [ ! -e "$report" ] || fail "$name" "the installer ran ($why): $(tr '\n' ' ' <"$report")"
    [ "$timed_out" = 1 ] || [ ! -s "$err" ] || fail "$name" "the launcher wrote to stderr: $(head -c 300 "$err")"
    [ "$failures" -gt "$before" ] || ok "$name" "126, installer not run ($why)"
    echo "outcome $name: $took ms, status $status, installer $([ -e "$report" ] && echo ran || echo "not run")"
}

# A launcher off the medium, on an exec file system here, whose
# Software/Install is a link to the medium MOUNT's: start FOLDER's launcher.
bare_launcher() {
    local folder=$1 mount=$2
    mkdir -p "$folder/Software"
    cp "$mount/$launcher_below" "$folder/Launcher"
    chmod 0755 "$folder/Launcher"
    ln -s "$mount/Software/Install" "$folder/Software/Install"
}

# The noexec medium: autorun.sh refuses with one line that says how to mount
# it; a launcher elsewhere refuses the installer on it with 126; after doing
# what the line says, the medium runs.
noexec_checks() {
    local name=$1 mount=$2 device=$3 exec_mount=$4
    local options
    options=$(mount_options "$mount")
    [[ ,$options, == *,noexec,* ]] || { fail "$name" "$mount is not mounted noexec: $options"; return; }

    start "$name" /bin/sh "$mount/autorun.sh"
    local lines line
    lines=$(wc -l <"$err")
    line=$(head -n 1 "$err")
    [ "$status" -ne 0 ] || fail "$name" "autorun.sh ended with 0 on a noexec mount"
    [ "$lines" -eq 1 ] || fail "$name" "autorun.sh wrote $lines lines to stderr, not one: $(cat "$err")"
    [[ $line == *"$mount"* ]] || fail "$name" "the line does not name the medium $mount: $line"
    [[ $line == *"without permission to run programs"* ]] ||
        fail "$name" "the line does not say the medium may run no programs: $line"
    [[ $line == *"udisksctl mount -b $device -o exec"* ]] ||
        fail "$name" "the line does not say how to mount $device so that programs run: $line"
    [ ! -e "$report" ] || fail "$name" "the installer ran from a noexec medium"
    [ ! -s "$out" ] || fail "$name" "autorun.sh wrote to stdout: $(head -c 300 "$out")"
    echo "outcome $name: $took ms, status $status, installer $([ -e "$report" ] && echo ran || echo "not run"), stderr: $line"

    # The launcher's own check, where autorun.sh has nothing to say: the
    # launcher lies on an exec file system and reaches the installer through
    # a link. The script lacks the run bit on FAT, so without that check the
    # launcher would run it through /bin/sh.
    local copy=$scratch/copy-$name control=$scratch/copy-control
    bare_launcher "$copy" "$mount"
    options=$(mount_options "$(stat -c %m "$copy")")
    [[ ,$options, != *,noexec,* ]] || fail "$name" "$copy lies on a noexec mount itself: $options"
    start "$name-bare-launcher" "$copy/Launcher"
    expect_refused "$name-bare-launcher" "a launcher on an exec file system, the installer on the noexec medium"
    # The same layout with the link to an exec medium runs: the 126 above
    # came from the mount.
    bare_launcher "$control" "$exec_mount"
    start "$name-bare-launcher-control" "$control/Launcher"
    if [ "$status" -eq 0 ] && [ -e "$report" ] && [ "$(value argv0)" = "$control/$installer_below" ]; then
        ok "$name-bare-launcher-control" "linked to $exec_mount instead, the same launcher runs the installer"
    else
        fail "$name-bare-launcher-control" "the same layout linked to $exec_mount did not run the installer: status $status, $([ -e "$report" ] && echo "argv0 $(value argv0)" || echo "no report")"
    fi
    echo "outcome $name-bare-launcher-control: $took ms, status $status, installer $([ -e "$report" ] && echo ran || echo "not run")"

    # What the line says to do, done as the user.
    [[ $line == *"so that they can run: udisksctl "* ]] || {
        fail "$name-remounted" "the line gives no udisksctl command to follow: $line"
        return
    }
    local how=${line##*so that they can run: }
    local reply
    if reply=$(sh -c "$how" 2>&1 </dev/null); then
        local again
        again=$(findmnt -n -o TARGET -S "$device" | head -n 1)
        [[ ,$(mount_options "$again"), != *,noexec,* ]] || fail "$name-remounted" "still noexec after: $how"
        start "$name-remounted" /bin/sh "$again/autorun.sh"
        expect_ran "$name-remounted" script "$again" loader "through /bin/sh"
    else
        fail "$name-remounted" "'$how' failed: $reply"
    fi
}

# second_launcher_checks NAME MOUNT: while one launcher's installer runs
# from MOUNT, held, a second launcher opened on the same medium starts
# nothing and ends at once with 0; the first then ends with its installer.
# The lock between them is an flock on the installer, open read-only, which
# this file system must honour.
second_launcher_checks() {
    local name=$1 mount=$2 before=$failures
    local release=$scratch/$name.release first_report=$reports/$name-first.report
    rm -f "$release" "$first_report"
    HOLD=$release REPORT_TO=$first_report timeout --kill-after=5 "$limit" /bin/sh "$mount/autorun.sh" </dev/null >/dev/null 2>&1 &
    local first=$! i
    for i in $(seq 200); do
        [ -e "$first_report" ] && break
        sleep 0.1
    done
    if [ ! -e "$first_report" ]; then
        fail "$name" "the first launcher's installer did not start"
        touch "$release"
        wait "$first"
        return
    fi
    export HOLD=$release
    start "$name" /bin/sh "$mount/autorun.sh"
    unset HOLD
    [ "$timed_out" = 1 ] || [ "$status" -eq 0 ] || fail "$name" "the second launcher ended with $status, not 0$(stderr_said)"
    [ ! -e "$report" ] || fail "$name" "the second launcher ran a second installer"
    kill -0 "$first" 2>/dev/null || fail "$name" "the first launcher had ended before the second"
    touch "$release"
    local first_status=0
    wait "$first" || first_status=$?
    [ "$first_status" -eq 0 ] || fail "$name" "the first launcher ended with $first_status, not 0"
    [ "$failures" -gt "$before" ] || ok "$name" "a second launcher ended at once with 0 while the first's installer ran"
    echo "outcome $name: second launcher $took ms, status $status, installer $([ -e "$report" ] && echo ran || echo "not run")"
}

declare -A expect_route=([fat]=loader [joliet]=loader [rr]=direct)
for index in $(seq 1 "$MEDIUM_COUNT"); do
    var=MEDIUM_$index
    mount=${!var}
    var=MEDIUM_${index}_DEVICE
    device=${!var}
    kind=${!index}
    echo "medium $index $kind: $mount $(stat -f -c 'f_type=0x%t' "$mount"), $(mount_options "$mount")"
    installer=$mount/$installer_below
    [ -f "$installer" ] || { fail "$kind" "$installer is missing"; continue; }
    launcher=$mount/$launcher_below
    # Whether autorun.sh may start the launcher itself decides its route.
    case $kind in
        *-fat | *-joliet) check "$kind" "the launcher has no run bit, so autorun.sh must use the loader" test ! -x "$launcher" ;;
        *-rr) check "$kind" "Rock Ridge gives the launcher its run bit" test -x "$launcher" ;;
    esac
    case $kind in
        script-* | elf-*)
            start "$kind" /bin/sh "$mount/autorun.sh"
            fs=${kind#*-}
            if [[ $kind == script-* ]]; then
                expect_ran "$kind" script "$mount" "${expect_route[$fs]}" "through /bin/sh"
                second_launcher_checks "$kind-second-launcher" "$mount"
            else
                way=direct
                [ "$fs" = rr ] || way=loader
                expect_ran "$kind" elf "$mount" "${expect_route[$fs]}" "$way"
            fi
            ;;
        noexec-fat)
            exec_mount=
            for other in $(seq 1 "$MEDIUM_COUNT"); do
                [ "${!other}" != script-fat ] || { var=MEDIUM_$other; exec_mount=${!var}; }
            done
            [ -n "$exec_mount" ] || { fail "$kind" "needs a script-fat medium beside it"; continue; }
            noexec_checks "$kind" "$mount" "$device" "$exec_mount"
            ;;
        mode644-rr)
            check "$kind" "Rock Ridge keeps the installer's 0644" [ "$(stat -c %a "$installer")" = 644 ]
            start "$kind" /bin/sh "$mount/autorun.sh"
            expect_refused "$kind" "no run bit where the file system keeps them"
            ;;
        static-fat)
            start "$kind" /bin/sh "$mount/autorun.sh"
            expect_refused "$kind" "a static executable without a run bit has no loader to start it with"
            ;;
        *) fail "$kind" "no such kind of medium" ;;
    esac
done

if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "all checks passed"
