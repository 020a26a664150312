# shellcheck shell=bash
# Sourced by the medium tests: a scratch folder that goes away, checks that
# count failures, bounded waits, and media made by the real make-medium.sh
# around the launcher built here (the tests' first argument).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
launcher_binary=${1:?usage: $0 LAUNCHER_BINARY}
[ -x "$launcher_binary" ] || {
    echo "no launcher binary at $launcher_binary" >&2
    exit 1
}

scratch=$(mktemp -d)
groups=() # process groups started here, ended by their id
cleanup() {
    local group
    for group in "${groups[@]}"; do
        kill -KILL -- "-$group" 2>/dev/null || true
    done
    chmod -R u+rwX "$scratch" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
skipped=0
ran_any=no
ok() {
    echo "ok   $1"
    ran_any=yes
}
not_ok() {
    echo "FAIL $1${2:+: $2}"
    failures=$((failures + 1))
    ran_any=yes
}
# check NAME COMMAND...: NAME passes when COMMAND succeeds.
check() {
    local name=$1
    shift
    if "$@"; then ok "$name"; else not_ok "$name"; fi
}
quietly() { "$@" >/dev/null 2>&1; }
# expect_equal NAME EXPECTED ACTUAL
expect_equal() {
    if [ "$2" = "$3" ]; then ok "$1"; else not_ok "$1" "expected [$2], got [$3]"; fi
}
# skip NAME WHY: only outside CI, where a missing part is no fault of the
# code; in CI every case runs.
skip() {
    if [ "${CI:-}" = true ]; then
        not_ok "$1" "cannot run in CI: $2"
    else
        echo "SKIP $1: $2"
        skipped=$((skipped + 1))
    fi
}
finish() {
    if [ "$failures" -gt 0 ]; then
        echo "$failures failed"
        exit 1
    fi
    # Nothing ran but skips: tell CTest so (SKIP_RETURN_CODE 77).
    [ "$skipped" -eq 0 ] || [ "$ran_any" = yes ] || exit 77
}

# start OUT ERR COMMAND...: runs COMMAND in the background as the leader of
# a new process group, with its output in files; sets $pid.
start() {
    local out=$1 err=$2
    shift 2
    setsid "$@" >"$out" 2>"$err" </dev/null &
    pid=$!
    groups+=("$pid")
}

# finish_within PID SECONDS: waits for PID to end, at most SECONDS; sets
# $status to its exit status, or to "timeout" after ending its group.
finish_within() {
    local pid=$1 ticks=$(($2 * 20))
    while kill -0 "$pid" 2>/dev/null; do
        if [ "$ticks" -le 0 ]; then
            kill -KILL -- "-$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            status=timeout
            return 0
        fi
        sleep 0.05
        ticks=$((ticks - 1))
    done
    status=0
    wait "$pid" || status=$?
}

# appears FILE SECONDS: whether FILE shows up within SECONDS.
appears() {
    local ticks=$(($2 * 20))
    until [ -s "$1" ]; do
        [ "$ticks" -gt 0 ] || return 1
        sleep 0.05
        ticks=$((ticks - 1))
    done
}

# installer_source DIR TRACE: a vendor's folder at DIR whose installer
# writes what it saw (its parent, working folder and arguments) to
# TRACE/installer.
installer_source() {
    local dir=$1 trace=$2 macos
    macos=$dir/Software/Install/Jorvo/Oberlune.app/Contents/MacOS
    mkdir -p "$macos" "$trace"
    cat >"$macos/Oberlune" <<EOF
#!/bin/sh
{ echo "parent=\$PPID"; echo "folder=\$(pwd)"; echo "arguments=\$#"; } >'$trace/installer.part'
mv '$trace/installer.part' '$trace/installer'
EOF
    chmod 0755 "$macos/Oberlune"
}

# make_medium SOURCE OUT [LABEL]: the real maker, with the launcher built
# here; its output goes to OUT.log.
make_medium() {
    mkdir -p "$(dirname "$2")"
    LAUNCHER=$launcher_binary bash "$repo/scripts/make-medium.sh" "$@" >"$2.log" 2>&1 || {
        cat "$2.log" >&2
        return 1
    }
}

# marked_medium: a medium made by the real maker, in a folder whose name
# holds a space, whose installer leaves its marks in $trace; sets trace,
# medium, and elsewhere (an empty working folder off the medium).
marked_medium() {
    trace=$scratch/trace
    installer_source "$scratch/source" "$trace"
    make_medium "$scratch/source" "$scratch/made here"
    medium="$scratch/made here/medium"
    elsewhere=$scratch/elsewhere
    mkdir -p "$elsewhere"
}
