#!/usr/bin/env bash
# The launcher without its run bit, as on a FAT medium that udisks mounts
# with "showexec": autorun.sh must start it through the dynamic loader that
# the launcher's own ELF header names (readelf tells the test which), with
# the launcher's full path, in the process autorun.sh was started as; and
# the installer must then run as it does when the launcher starts directly.
#
# The last needs a launcher that finds its own bundle when /proc/self/exe
# names the loader rather than the launcher.
. "$(dirname "$0")/lib.sh"

marked_medium
launcher=$medium/Launcher.app/Contents/MacOS/Launcher
chmod 0644 "$launcher"
busybox_bin=$scratch/busybox-bin
mkdir -p "$busybox_bin"
busybox --install -s "$busybox_bin"

loader=$(readelf -l "$launcher" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]$/\1/p')
check "readelf finds the launcher's loader" [ -n "$loader" ]

shells=("/bin/sh" "busybox sh")
shell_command() { # NAME: the command that starts autorun.sh with that shell
    case $1 in
    /bin/sh) echo /bin/sh ;;
    "busybox sh") echo env PATH="$busybox_bin" "$busybox_bin/sh" ;;
    esac
}

for shell in "${shells[@]}"; do
    read -ra run <<<"$(shell_command "$shell")"
    log=$scratch/strace.log
    rm -f "$log"
    cd "$elsewhere"
    start "$scratch/out.txt" "$scratch/err.txt" strace -f -qq -s 4096 -e trace=execve -o "$log" \
        "${run[@]}" "$medium/autorun.sh"
    cd "$scratch"
    # Until the loader has been started; the launcher need not end for that.
    ticks=400
    until grep -qF "execve(\"$loader\"" "$log" 2>/dev/null || ! kill -0 "$pid" 2>/dev/null || [ "$ticks" -le 0 ]; do
        sleep 0.05
        ticks=$((ticks - 1))
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # strace writes "PID execve(PATH, [ARGUMENTS], ENVIRONMENT) = 0".
    first=$(awk '{ print $1; exit }' "$log")
    call=$(grep -F "execve(\"$loader\"" "$log" | head -n 1)
    expect_equal "$shell: autorun.sh becomes the loader ($loader) with the launcher's full path" \
        "$first execve(\"$loader\", [\"$loader\", \"$launcher\"]" \
        "$(awk '{ print $1; exit }' <<<"$call") $(sed 's/^[0-9]* *//; s/\], 0x.*/]/' <<<"$call")"

    rm -f "$trace/installer"
    cd "$elsewhere"
    start "$scratch/out.txt" "$scratch/err.txt" "${run[@]}" "$medium/autorun.sh"
    cd "$scratch"
    finish_within "$pid" 20
    if [ "$status" = timeout ]; then
        not_ok "$shell: through the loader, the installer runs and the launcher ends with it" \
            "the launcher did not end within 20 s and the installer $([ -f "$trace/installer" ] && echo ran || echo "never ran") (a launcher started through the loader must still find its own bundle)"
    else
        expect_equal "$shell: through the loader, the installer runs and the launcher ends with it" \
            "0|parent=$pid|folder=$elsewhere|arguments=0|" \
            "$status|$(tr '\n' '|' <"$trace/installer" 2>/dev/null)$(cat "$scratch/err.txt")"
    fi
done

finish
