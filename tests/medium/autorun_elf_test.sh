#!/usr/bin/env bash
# autorun.sh reads the loader out of the launcher's ELF program headers
# itself. Small ELF files written here cover both classes and both byte
# orders, with the program headers away from the ELF header and PT_INTERP
# behind other entries, so a parser that assumes the usual layout of an
# x86-64 program fails; each names a loader that records how it was
# started. Files that name no loader, or one that is missing, end with one
# line on standard error. (The real launcher against readelf is in
# autorun_loader_test.sh.)
. "$(dirname "$0")/lib.sh"

autorun=$repo/scripts/medium/autorun.sh
loaders=$scratch/loaders
mkdir -p "$loaders"

# put FILE OFFSET SIZE ORDER VALUE: VALUE as SIZE bytes at OFFSET, least
# significant first for ORDER 1, most significant first for ORDER 2.
put() {
    local file=$1 offset=$2 size=$3 order=$4 value=$5 bytes=() i
    for ((i = 0; i < size; i++)); do
        bytes+=("$(printf '\\x%02x' $(((value >> (8 * i)) & 255)))")
    done
    if [ "$order" = 2 ]; then
        local reversed=()
        for ((i = size - 1; i >= 0; i--)); do reversed+=("${bytes[i]}"); done
        bytes=("${reversed[@]}")
    fi
    printf "$(printf '%s' "${bytes[@]}")" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# elf FILE CLASS ORDER INTERP: an ELF file of CLASS (1: 32 bits, 2: 64)
# whose three program headers, at 0x80, are PT_PHDR, PT_LOAD and, if
# INTERP is not empty, PT_INTERP naming INTERP (else a PT_NOTE).
elf() {
    local file=$1 class=$2 order=$3 interp=$4 entry at i
    head -c 1024 /dev/zero >"$file"
    printf '\177ELF' | dd of="$file" conv=notrunc status=none
    put "$file" 4 1 1 "$class"
    put "$file" 5 1 1 "$order"
    put "$file" 6 1 1 1
    put "$file" 16 2 "$order" 2 # ET_EXEC
    if [ "$class" = 2 ]; then
        entry=56
        put "$file" 32 8 "$order" 128 # e_phoff
        put "$file" 54 2 "$order" "$entry"
        put "$file" 56 2 "$order" 3
    else
        entry=32
        put "$file" 28 4 "$order" 128
        put "$file" 42 2 "$order" "$entry"
        put "$file" 44 2 "$order" 3
    fi
    local types=(6 1 4)
    [ -z "$interp" ] || types[2]=3
    for i in 0 1 2; do
        at=$((128 + i * entry))
        put "$file" "$at" 4 "$order" "${types[i]}"
        # p_offset, p_filesz and p_memsz of every entry cover the name.
        if [ "$class" = 2 ]; then
            put "$file" $((at + 8)) 8 "$order" 512
            put "$file" $((at + 32)) 8 "$order" $((${#interp} + 1))
            put "$file" $((at + 40)) 8 "$order" $((${#interp} + 1))
        else
            put "$file" $((at + 4)) 4 "$order" 512
            put "$file" $((at + 16)) 4 "$order" $((${#interp} + 1))
            put "$file" $((at + 20)) 4 "$order" $((${#interp} + 1))
        fi
    done
    [ -z "$interp" ] || printf '%s\0' "$interp" | dd of="$file" bs=1 seek=512 conv=notrunc status=none
}

# medium_with LAUNCHER_FILE: a medium root holding that file, without a run
# bit, as its launcher; prints the root.
count=0
medium_with() {
    count=$((count + 1))
    local root=$scratch/medium-$count
    mkdir -p "$root/Launcher.app/Contents/MacOS" "$root/Software/Install"
    cp "$1" "$root/Launcher.app/Contents/MacOS/Launcher"
    chmod 0644 "$root/Launcher.app/Contents/MacOS/Launcher"
    cp "$autorun" "$root/autorun.sh"
    echo "$root"
}

# A loader of our own: a script that writes how it was started.
loader_script() {
    printf '#!/bin/sh\nprintf "%%s|%%s|%%s" "$0" "$1" "$#" >"%s.called"\n' "$1" >"$1"
    chmod 0755 "$1"
}

for variant in "2 1 ELF64, least significant byte first" "2 2 ELF64, most significant byte first" \
    "1 1 ELF32, least significant byte first" "1 2 ELF32, most significant byte first"; do
    read -r class order name <<<"$variant"
    loader="$loaders/loader $class$order"
    loader_script "$loader"
    elf "$scratch/fixture" "$class" "$order" "$loader"
    # The fixture is an ELF file as readelf reads them, not one made for our parser.
    expect_equal "$name: readelf reads the fixture's loader" "$loader" \
        "$(readelf -l "$scratch/fixture" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]$/\1/p')"
    root=$(medium_with "$scratch/fixture")
    start "$scratch/out.txt" "$scratch/err.txt" /bin/sh "$root/autorun.sh"
    finish_within "$pid" 30
    expect_equal "$name: the loader it names gets the launcher's full path" \
        "0|$loader|$root/Launcher.app/Contents/MacOS/Launcher|1|" \
        "$status|$(cat "$loader.called" 2>/dev/null)|$(cat "$scratch/err.txt")"
done

# refused NAME FILE STATUS TEXT: autorun.sh ends with STATUS and one line
# on standard error that holds TEXT.
refused() {
    local root
    root=$(medium_with "$2")
    start "$scratch/out.txt" "$scratch/err.txt" /bin/sh "$root/autorun.sh"
    finish_within "$pid" 30
    expect_equal "$1" "$3|1|yes" \
        "$status|$(wc -l <"$scratch/err.txt")|$(grep -qF -- "$4" "$scratch/err.txt" && echo yes)"
}

elf "$scratch/static" 2 1 ""
refused "no PT_INTERP, as in a static program: 126" "$scratch/static" 126 "names no loader"
printf '#!/bin/sh\necho not an ELF file\n' >"$scratch/text"
refused "not an ELF file: 126" "$scratch/text" 126 "names no loader"
elf "$scratch/cut" 2 1 "$loaders/never"
truncate -s 200 "$scratch/cut"
refused "cut off inside its program headers: 126" "$scratch/cut" 126 "names no loader"
elf "$scratch/elsewhere" 2 1 /nonexistent/ld-oberlune.so.1
refused "a loader that this system lacks: 127, and the line names it" "$scratch/elsewhere" 127 \
    "the loader /nonexistent/ld-oberlune.so.1 "

finish
