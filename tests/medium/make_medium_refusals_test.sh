#!/usr/bin/env bash
# make-medium.sh refuses what would not make a medium, or not the same one
# on both images: a non-zero status, exactly one line on standard error
# saying why, nothing on standard output, and no OUT folder written.
. "$(dirname "$0")/lib.sh"

# valid DIR: the smallest folder the maker accepts.
valid() {
    mkdir -p "$1/Software/Install/Jorvo/Oberlune.app/Contents/MacOS"
    printf '#!/bin/sh\n' >"$1/Software/Install/Jorvo/Oberlune.app/Contents/MacOS/Oberlune"
    chmod 0755 "$1/Software/Install/Jorvo/Oberlune.app/Contents/MacOS/Oberlune"
}

count=0
maker=$repo/scripts/make-medium.sh
runner=() # what the maker runs under
# refused NAME TEXT SETUP [ARGUMENT...]: SETUP (shell code, $source the
# folder to fill) prepares SOURCE; the maker, given SOURCE OUT ARGUMENT...,
# must refuse with one line that holds TEXT.
refused() {
    local name=$1 text=$2 setup=$3
    shift 3
    count=$((count + 1))
    local source=$scratch/source-$count out=$scratch/out-$count
    eval "$setup"
    local status=0
    LAUNCHER=$launcher_binary "${runner[@]}" bash "$maker" "$source" "$out" "$@" \
        >"$scratch/stdout" 2>"$scratch/stderr" </dev/null || status=$?
    local verdict=ok
    [ "$status" -ne 0 ] || verdict="status 0"
    [ "$(wc -l <"$scratch/stderr")" -eq 1 ] || verdict="$(wc -l <"$scratch/stderr") lines on stderr"
    grep -qF -- "$text" "$scratch/stderr" || verdict="no \"$text\" on stderr"
    [ ! -s "$scratch/stdout" ] || verdict="output on stdout"
    [ ! -e "$out" ] || verdict="OUT was written"
    if [ "$verdict" = ok ]; then ok "$name"; else not_ok "$name" "$verdict: $(head -c 600 "$scratch/stderr")"; fi
}

refused "SOURCE that does not exist" "does not exist" ':'
refused "SOURCE that is a file" "is not a folder" 'touch "$source"'
refused "no Software/Install folder" "holds no Software/Install folder" 'mkdir -p "$source/Software/Jorvo"'
refused "Software/Install without an Oberlune.app" "holds no Oberlune.app folder below Software/Install" \
    'mkdir -p "$source/Software/Install/Jorvo/Other.app"'
refused "an Oberlune.app that is a file" "holds no Oberlune.app folder below Software/Install" \
    'mkdir -p "$source/Software/Install/Jorvo" && touch "$source/Software/Install/Jorvo/Oberlune.app"'
refused "a symbolic link to nothing" "points to nothing" \
    'valid "$source" && ln -s missing "$source/Software/dangling"'
refused "a symbolic link that leads out of SOURCE" "leads out of SOURCE" \
    'valid "$source" && ln -s /etc/hostname "$source/Software/hostname"'
refused "symbolic links that loop" "cannot be copied whole" \
    'valid "$source" && ln -s .. "$source/Software/Install/up"'
refused "a FIFO" "is a FIFO, socket or device" 'valid "$source" && mkfifo "$source/Software/pipe"'
# Root reads everything: as root, a copy of the maker runs as nobody for
# this one, from the scratch folder (the clone may lie where nobody can
# look, such as /root).
if [ "$(id -u)" -eq 0 ]; then
    chmod 0755 "$scratch"
    cp -r "$repo/scripts" "$scratch/scripts"
    maker=$scratch/scripts/make-medium.sh
    runner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
refused "a file that cannot be read" "cannot be read" \
    'valid "$source" && touch "$source/Software/closed" && chmod 0000 "$source/Software/closed"'
runner=()
maker=$repo/scripts/make-medium.sh
refused "a colon in a name" "has a name FAT cannot hold" 'valid "$source" && touch "$source/Software/a:b"'
refused "a name that ends in a dot" "has a name FAT cannot hold" 'valid "$source" && touch "$source/Software/notes."'
refused "a tab in a name" "has a name FAT cannot hold" 'valid "$source" && touch "$source/Software/a	b"'
refused "two names that differ only in case" "differ only in case" \
    'valid "$source" && touch "$source/Software/Readme" "$source/Software/README"'
refused "two names that differ only in the case of a letter beyond ASCII" "differ only in case" \
    'valid "$source" && touch "$source/Software/café" "$source/Software/cafÉ"'
for name in autorun.sh .autorun autorun AUTORUN.SH Launcher.app Launcher; do
    refused "$name at SOURCE's root" "already holds $name at its root" \
        "valid \"\$source\" && touch \"\$source/$name\""
done
refused "a file of 4 GiB" "4 GiB or larger" 'valid "$source" && truncate -s 4G "$source/Software/huge.bin"'
refused "a label of 12 characters" "must be 1 to 11" 'valid "$source"' TWELVE_CHARS
refused "a label that begins with a space" "must not begin or end with a space" 'valid "$source"' " WORDS"
refused "a label that ends with a space" "must not begin or end with a space" 'valid "$source"' "WORDS "
refused "a label with a dot, which FAT forbids" "must be 1 to 11" 'valid "$source"' "V1.2"
refused "a label beyond ASCII" "must be 1 to 11" 'valid "$source"' "ÜBER"
refused "an empty label" "must be 1 to 11" 'valid "$source"' ""
refused "a name that is not UTF-8" "is not UTF-8" \
    'valid "$source" && mkdir -p "$source/Data/Latin-1 $(printf "\\374")ber" && touch "$source/Data/Latin-1 $(printf "\\374")ber/f"'
refused "a name that is not UTF-8 and holds a newline" "is not UTF-8" \
    'valid "$source" && touch "$source/Software/a$(printf "\\377")
b"'
refused "a ';' in a name, which Joliet writes as '_'" "has a name Joliet cannot hold" 'valid "$source" && touch "$source/Software/a;b"'
refused "a name of 104 characters, beyond Joliet's 103" "has a name Joliet cannot hold" \
    'valid "$source" && touch "$source/Software/$(printf "%0104d" 0)"'
refused "a character beyond U+FFFF, which Joliet cannot hold" "has a name Joliet cannot hold" \
    'valid "$source" && touch "$source/Software/smile 😀"'
refused "OUT inside SOURCE" "lies inside SOURCE" 'valid "$source"; out=$source/out'

# An OUT that holds more than an earlier run made: all of OUT would go, so
# it is refused, and left as it was.
mkdir -p "$scratch/taken/Documents" "$scratch/taken-source"
valid "$scratch/taken-source"
echo mine >"$scratch/taken/Documents/letter.txt"
status=0
LAUNCHER=$launcher_binary bash "$maker" "$scratch/taken-source" "$scratch/taken" >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
check "an OUT that holds other things is refused" [ "$status" -ne 0 ]
check "... in one line naming what it holds" \
    [ "$(wc -l <"$scratch/stderr")" -eq 1 -a -n "$(grep -F "holds Documents, which the maker did not make" "$scratch/stderr")" ]
check "... and left as it was" [ "$(cat "$scratch/taken/Documents/letter.txt")" = mine -a "$(ls -A "$scratch/taken")" = Documents ]
refused "a third argument too many" "usage:" 'valid "$source"' LABEL extra

finish
