#!/usr/bin/env bash
# make-medium.sh's read-back and the names and labels it writes: an image
# that lacks a file, or whose Joliet names came out wrong, is refused and
# OUT is left as it was; run without a UTF-8 locale, it still writes
# every name right; a label with spaces reaches both images.
. "$(dirname "$0")/lib.sh"

maker=$repo/scripts/make-medium.sh
source=$scratch/source
cp -r "$repo/sample/medium" "$source"
mkdir -p "$source/Data/Ünïcode folder"
echo "read me" >"$source/Data/Ünïcode folder/Read Me.txt"
echo one >"$source/Data/one.txt"
export MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1

# Tools ahead of the real ones on PATH, each spoiling the image it writes
# in one way; the read-back must tell.
shims=$scratch/shims
mkdir -p "$shims"
real_xorriso=$(command -v xorriso)
real_mdel=$(command -v mdel)
real_mcopy=$(command -v mcopy)
cat >"$shims/xorriso" <<SHIM
#!/bin/bash
writes=no
for argument; do [ "\$argument" != -outdev ] || writes=yes; done
[ \$writes = yes ] || exec "$real_xorriso" "\$@"
case \$SPOIL in
missing-file) exec "$real_xorriso" "\$@" -rm /Data/one.txt -- ;;
ascii-names)
    # As xorriso writes without a locale that says UTF-8.
    kept=()
    skip=no
    for argument; do
        if [ \$skip = yes ]; then skip=no; continue; fi
        if [ "\$argument" = -local_charset ]; then skip=yes; continue; fi
        kept+=("\$argument")
    done
    LC_ALL=C exec "$real_xorriso" "\${kept[@]}" ;;
*) exec "$real_xorriso" "\$@" ;;
esac
SHIM
cat >"$shims/mcopy" <<SHIM
#!/bin/bash
image=
previous=
for argument; do [ "\$previous" != -i ] || image=\$argument; previous=\$argument; done
"$real_mcopy" "\$@" || exit
# The fill ends with the image's root as its target.
if [ "\$SPOIL" = missing-fat-file ] && [ "\$previous" = ::/ ]; then
    "$real_mdel" -i "\$image" ::/Data/one.txt
fi
SHIM
chmod 0755 "$shims/xorriso" "$shims/mcopy"

out=$scratch/out
make_medium "$source" "$out"
cp -a "$out" "$scratch/out-before"

# spoiled NAME SPOIL TEXT: the maker, with SPOIL, ends non-zero saying
# TEXT in one line, and OUT is as before.
spoiled() {
    local status=0
    SPOIL=$2 PATH=$shims:$PATH LAUNCHER=$launcher_binary bash "$maker" "$source" "$out" \
        >"$scratch/stdout" 2>"$scratch/stderr" </dev/null || status=$?
    local verdict=ok
    [ "$status" -ne 0 ] || verdict="status 0"
    [ "$(wc -l <"$scratch/stderr")" -eq 1 ] || verdict="$(wc -l <"$scratch/stderr") lines on stderr"
    grep -qF -- "$3" "$scratch/stderr" || verdict="no \"$3\" on stderr"
    diff -r "$scratch/out-before" "$out" >/dev/null || verdict="OUT was changed"
    [ -z "$(ls -A "$scratch" | grep '^\.out\.make-medium')" ] || verdict="its work folder was left behind"
    if [ "$verdict" = ok ]; then ok "$1"; else not_ok "$1" "$verdict: $(head -c 600 "$scratch/stderr")"; fi
}
spoiled "an ISO image missing one file is refused" missing-file "the ISO image does not hold SOURCE's names and modes exactly"
spoiled "a FAT image missing one file is refused" missing-fat-file "the FAT image does not hold SOURCE's names exactly"
spoiled "an ISO image whose Joliet names are wrong is refused" ascii-names "the ISO image's Joliet tree does not hold SOURCE's names exactly"

# Without any locale (cron, env -i, containers), and in the C locale: the
# names on both trees of the ISO and on FAT are those of SOURCE.
for locale in none C; do
    lout=$scratch/out-$locale
    if [ "$locale" = none ]; then
        env -i PATH="$PATH" LAUNCHER="$launcher_binary" bash "$maker" "$source" "$lout" >"$lout.log" 2>&1
    else
        env -i PATH="$PATH" LANG=C LC_ALL=C LAUNCHER="$launcher_binary" bash "$maker" "$source" "$lout" >"$lout.log" 2>&1
    fi || { not_ok "locale $locale: the maker ran" "$(tail -n 3 "$lout.log")"; continue; }
    expect_equal "locale $locale: Joliet keeps names beyond ASCII" "'/Data/Ünïcode folder/Read Me.txt'" \
        "$(LC_ALL=C.UTF-8 xorriso -no_rc -local_charset UTF-8 -read_fs norock -indev "$lout/medium.iso" -find /Data -name 'Read Me.txt' 2>/dev/null)"
    expect_equal "locale $locale: Rock Ridge keeps names beyond ASCII" "'/Data/Ünïcode folder/Read Me.txt'" \
        "$(LC_ALL=C.UTF-8 xorriso -no_rc -local_charset UTF-8 -indev "$lout/medium.iso" -find /Data -name 'Read Me.txt' 2>/dev/null)"
    check "locale $locale: FAT keeps names beyond ASCII" \
        env LC_ALL=C.UTF-8 mcopy -i "$lout/medium.img" "::/Data/Ünïcode folder/Read Me.txt" "$scratch/read-me-$locale"
done

# Labels with spaces, as udisks mounts them (/media/USER/MY STICK).
lout=$scratch/out-label
make_medium "$source" "$lout" "My Stick 2"
expect_equal "a label with spaces: the ISO volume id" "Volume Id    : MY STICK 2" \
    "$(xorriso -no_rc -indev "$lout/medium.iso" -pvd_info 2>/dev/null | grep '^Volume Id')"
expect_equal "a label with spaces: the FAT label" " Volume label is MY STICK 2 " "$(mlabel -i "$lout/medium.img" -s ::)"
expect_equal "a label with spaces: the FAT boot sector" 'disk label="MY STICK 2 "' \
    "$(minfo -i "$lout/medium.img" :: | grep '^disk label')"

finish
