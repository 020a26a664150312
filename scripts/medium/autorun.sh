#!/bin/sh
# Starts the Oberlune launcher that sits beside this script at the root of
# the medium. GNOME's "Run" answer starts it as "/bin/sh <root>/autorun.sh",
# which needs no run bit on this file; XFCE runs it as a program; anyone
# else types "sh /path/to/the/medium/autorun.sh".
#
# The launcher is started directly where the medium lets it run. A FAT
# medium mounted by udisks shows no run bits at all, so there the launcher
# is started through the dynamic loader that its own ELF header names. A
# medium mounted "noexec" can run no program, not even through the loader,
# so then the script says how to mount it instead: nothing is copied off
# the medium to get round that.
#
# Only POSIX sh and what busybox and coreutils offer (od, dd, tr, head,
# awk): users' machines have no readelf. No pipefail: dash, the /bin/sh of
# Debian and Ubuntu, has none, and no pipeline here needs it.
set -uf
IFS=' 	
'
product=Oberlune
nl='
'

# fail STATUS MESSAGE: one line on standard error, the same line as a
# desktop notification, since whoever clicked "Run" sees no terminal.
fail() {
    status=$1
    shift
    printf '%s\n' "$product cannot start: $*" >&2
    if command -v notify-send >/dev/null 2>&1; then
        # In the background: with no notification service running, D-Bus
        # can keep notify-send waiting for long, and nothing else is left.
        notify-send --app-name="$product" --icon=dialog-error "$product cannot start" "$*" \
            </dev/null >/dev/null 2>&1 &
    fi
    exit "$status"
}

# physical FOLDER: sets $folder to FOLDER's path with every symbolic link
# resolved, as mount points are written. The x keeps the command
# substitution from eating a newline that ends a name.
physical() {
    folder=$(CDPATH='' cd -P -- "$1" 2>/dev/null && pwd -P && echo x) || return 1
    folder=${folder%?}
    folder=${folder%?}
}

# quote WORD: WORD as the shell would read it back, quoted only if needed.
quote() {
    case $1 in
    '' | *[!A-Za-z0-9/._+:@%,=-]*) ;;
    *)
        printf '%s' "$1"
        return
        ;;
    esac
    rest=$1
    quoted=
    while :; do
        case $rest in
        *\'*)
            quoted="$quoted${rest%%\'*}'\\''"
            rest=${rest#*\'}
            ;;
        *)
            quoted="$quoted$rest"
            break
            ;;
        esac
    done
    printf "'%s'" "$quoted"
}

# mount_of PATH: the options, source and mount point of the mount that
# holds PATH (the longest mount point that PATH lies in; of two on the same
# point, the later one, which hides the other), one per line.
mount_of() {
    MOUNT_PATH=$1 LC_ALL=C awk '
        # \ooo is a byte in octal: space, tab, newline and backslash.
        function unescape(s,    out, i) {
            out = ""
            while ((i = index(s, "\\")) > 0) {
                out = out substr(s, 1, i - 1) \
                    sprintf("%c", substr(s, i + 1, 1) * 64 + substr(s, i + 2, 1) * 8 + substr(s, i + 3, 1))
                s = substr(s, i + 4)
            }
            return out s
        }
        BEGIN { path = ENVIRON["MOUNT_PATH"]; best = -1 }
        {
            point = unescape($5)
            if (point != "/" && path != point && index(path, point "/") != 1)
                next
            if (length(point) < best)
                next
            for (i = 7; i <= NF && $i != "-"; i++)
                ;
            best = length(point)
            options = $6
            source = unescape($(i + 2))
            mount = point
        }
        END { if (best >= 0) printf "%s\n%s\n%s", options, source, mount }
    ' /proc/self/mountinfo 2>/dev/null
}

# bytes OFFSET COUNT: the launcher's bytes from OFFSET on, in decimal.
bytes() {
    od -An -v -tu1 -j "$1" -N "$2" -- "$elf" 2>/dev/null
}

# number OFFSET SIZE: sets $value to the unsigned integer of SIZE bytes at
# OFFSET, in the byte order the ELF header names ($order 1: least
# significant byte first; 2: most significant first).
number() {
    size=$2
    set -- $(bytes "$1" "$2")
    [ "$#" -eq "$size" ] || return 1
    if [ "$order" = 1 ]; then
        reversed=
        for byte do
            reversed="$byte $reversed"
        done
        set -- $reversed
    fi
    value=0
    for byte do
        # Anything this large is a damaged header, and would overflow.
        [ "$value" -lt 1099511627776 ] || return 1
        value=$((value * 256 + byte))
    done
}

# elf_interpreter FILE: prints the loader that FILE's PT_INTERP program
# header names; fails for anything that is no ELF file or names none.
elf_interpreter() {
    elf=$1
    set -- $(bytes 0 6)
    [ "$#" -eq 6 ] && [ "$1 $2 $3 $4" = "127 69 76 70" ] || return 1
    class=$5
    order=$6
    case $order in 1 | 2) ;; *) return 1 ;; esac
    # Where the header keeps e_phoff and e_phentsize (e_phnum follows it),
    # and where each program header keeps p_offset and p_filesz.
    case $class in
    2) header_at=32 entry_at=54 field=8 offset_at=8 length_at=32 smallest=56 ;; # ELF64
    1) header_at=28 entry_at=42 field=4 offset_at=4 length_at=16 smallest=32 ;; # ELF32
    *) return 1 ;;
    esac
    number "$header_at" "$field" || return 1
    table=$value
    number "$entry_at" 2 || return 1
    entry=$value
    number $((entry_at + 2)) 2 || return 1
    count=$value
    [ "$entry" -ge "$smallest" ] && [ "$count" -le 1024 ] || return 1
    index=0
    while [ "$index" -lt "$count" ]; do
        header=$((table + index * entry))
        number "$header" 4 || return 1
        if [ "$value" -eq 3 ]; then # PT_INTERP
            number $((header + offset_at)) "$field" || return 1
            at=$value
            number $((header + length_at)) "$field" || return 1
            length=$value
            [ "$length" -ge 2 ] && [ "$length" -le 4096 ] || return 1
            # The name ends at its first NUL byte.
            path=$(dd if="$elf" bs=1 skip="$at" count="$length" 2>/dev/null | tr '\000' '\n' | head -n 1)
            case $path in
            /*)
                printf '%s\n' "$path"
                return 0
                ;;
            esac
            return 1
        fi
        index=$((index + 1))
    done
    return 1
}

case $0 in
*/*) here=${0%/*} ;;
*) here=. ;;
esac
physical "${here:-/}" || fail 127 "cannot find the folder that holds $0"
root=$folder
launcher=$root/Launcher.app/Contents/MacOS/Launcher
[ -f "$launcher" ] || fail 127 "the launcher $launcher is missing"

# Where the launcher lies decides whether programs may run from there.
if physical "$root/Launcher.app/Contents/MacOS" && facts=$(mount_of "$folder") && [ -n "$facts" ]; then
    options=${facts%%"$nl"*}
    rest=${facts#*"$nl"}
    source=${rest%%"$nl"*}
    point=${rest#*"$nl"}
    case ,$options, in
    *,noexec,*)
        if [ -b "$source" ]; then
            # udisks allows "exec" for every file system it mounts.
            how="udisksctl unmount -b $(quote "$source") && udisksctl mount -b $(quote "$source") -o exec"
        else
            how="sudo mount -o remount,exec $(quote "$point")"
        fi
        fail 126 "the medium at $point is mounted without permission to run programs (noexec); mount it so that they can run: $how"
        ;;
    esac
fi

if [ -x "$launcher" ]; then
    exec "$launcher"
fi
loader=$(elf_interpreter "$launcher") ||
    fail 126 "$launcher has no run permission and names no loader to run it with"
[ -f "$loader" ] && [ -x "$loader" ] ||
    fail 127 "the loader $loader that $launcher needs is not on this system"
exec "$loader" "$launcher"
