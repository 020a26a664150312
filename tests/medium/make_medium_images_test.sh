#!/usr/bin/env bash
# make-medium.sh on a vendor's folder whose Oberlune.app lies ten folders
# below Software/Install, beside 40 MiB of data, odd names and symbolic
# links, read back with the tools that read such media (xorriso, osirrox,
# mtools, fsck.fat), and on the sample medium with a label of its own.
. "$(dirname "$0")/lib.sh"

source=$scratch/source
deep=Software/Install/a/b/c/d/e/f/g/h/i/j
macos=$source/$deep/Oberlune.app/Contents/MacOS
mkdir -p "$macos" "$source/Data/Ünïcode folder" "$source/Software/Install/Shared"
printf '#!/bin/sh\necho installing\n' >"$macos/Oberlune"
chmod 0755 "$macos/Oberlune"
head -c $((40 << 20)) /dev/urandom >"$source/Data/payload.bin"
echo "read me" >"$source/Data/Ünïcode folder/Read Me.txt"
echo "vendor only" >"$source/Data/private.txt"
chmod 0640 "$source/Data/private.txt"
echo "shared" >"$source/Software/Install/Shared/notes.txt"
ln -s ../../Data/private.txt "$source/Software/Install/link-to-file"
ln -s Shared "$source/Software/Install/link-to-folder"
installer_path=/$deep/Oberlune.app/Contents/MacOS/Oberlune

out=$scratch/out
make_medium "$source" "$out"
iso=$out/medium.iso
img=$out/medium.img
export MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

# --- OUT/medium: SOURCE as it is, links replaced by what they point to.
check "OUT/medium holds SOURCE's files, links replaced by copies of what they point to" \
    diff -r "$source" "$out/medium" -x Launcher.app -x autorun.sh
check "OUT/medium keeps SOURCE's modes" \
    [ "$(stat -c %a "$out/medium/Data/private.txt") $(stat -c %a "$out/medium$installer_path")" = "640 755" ]
check "OUT/medium holds no symbolic link" [ -z "$(find "$out/medium" -type l)" ]
check "OUT/medium holds the launcher built here" cmp -s "$launcher_binary" "$out/medium/Launcher.app/Contents/MacOS/Launcher"
check "OUT/medium holds autorun.sh from scripts/medium" cmp -s "$repo/scripts/medium/autorun.sh" "$out/medium/autorun.sh"

# --- The ISO image.
iso_tool() { xorriso -no_rc "$@" 2>/dev/null; }
expect_equal "ISO: the installer ten folders down is in the Rock Ridge tree" "'$installer_path'" \
    "$(iso_tool -indev "$iso" -find /Software -name Oberlune -type f)"
for path in /autorun.sh /Launcher.app/Contents/MacOS/Launcher "$installer_path"; do
    expect_equal "ISO: Rock Ridge gives $path mode 0755" "-rwxr-xr-x" \
        "$(iso_tool -indev "$iso" -lsdl "$path" | awk '{ print $1 }')"
done
expect_equal "ISO: Rock Ridge keeps a 0640 file's mode" "-rw-r-----" \
    "$(iso_tool -indev "$iso" -lsdl /Data/private.txt | awk '{ print $1 }')"
expect_equal "ISO: links became plain files and folders" "-rw-r----- d" \
    "$(iso_tool -indev "$iso" -lsdl /Software/Install/link-to-file | awk '{ print $1 }') $(iso_tool -indev "$iso" -lsdl /Software/Install/link-to-folder | cut -c1)"
check "ISO: the Joliet tree is there" grep -q 'ISO loaded *: Joliet' <(xorriso -no_rc -read_fs norock -indev "$iso" -toc 2>&1)
expect_equal "ISO: Joliet has the installer under its own names" "'$installer_path'" \
    "$(iso_tool -read_fs norock -indev "$iso" -find /Software -name Oberlune -type f)"
expect_equal "ISO: Joliet keeps names beyond ASCII and with spaces" "'/Data/Ünïcode folder/Read Me.txt'" \
    "$(iso_tool -read_fs norock -indev "$iso" -find /Data -name 'Read Me.txt')"
expect_equal "ISO: the volume id is OBERLUNE" "Volume Id    : OBERLUNE" \
    "$(iso_tool -indev "$iso" -pvd_info | grep '^Volume Id')"
mkdir "$scratch/iso-back"
xorriso -no_rc -osirrox on -indev "$iso" -extract / "$scratch/iso-back" >/dev/null 2>&1
check "ISO: osirrox gives back every byte of OUT/medium" diff -r "$out/medium" "$scratch/iso-back"

# --- The FAT image.
check "FAT: fsck.fat finds nothing wrong" quietly fsck.fat -n "$img"
fat_facts=$(fsck.fat -n -v "$img")
check "FAT: 32-bit FAT entries" grep -q '2 FATs, 32 bit entries' <<<"$fat_facts"
clusters=$(awk '/data clusters/ { print $1 }' <<<"$fat_facts")
check "FAT: at least the 65525 clusters that make it FAT32 ($clusters)" [ "$clusters" -ge 65525 ]
check "FAT: the installer ten folders down is there" grep -qxF "::$installer_path" <(mdir -i "$img" -/ -b ::/)
mcopy -i "$img" "::$installer_path" "$scratch/installer-from-fat"
check "FAT: the installer's bytes" cmp -s "$macos/Oberlune" "$scratch/installer-from-fat"
mcopy -i "$img" "::/Data/Ünïcode folder/Read Me.txt" "$scratch/read-me-from-fat"
check "FAT: long names beyond ASCII and with spaces" cmp -s "$source/Data/Ünïcode folder/Read Me.txt" "$scratch/read-me-from-fat"
expect_equal "FAT: the root directory's label is OBERLUNE" " Volume label is OBERLUNE   " "$(mlabel -i "$img" -s ::)"
expect_equal "FAT: the boot sector's label is OBERLUNE" 'disk label="OBERLUNE   "' "$(minfo -i "$img" :: | grep '^disk label')"
mkdir "$scratch/fat-back"
mcopy -i "$img" -s -m '::/*' "$scratch/fat-back/"
check "FAT: mcopy gives back every byte of OUT/medium" diff -r "$out/medium" "$scratch/fat-back"

# Just large enough: a few per cent over what it holds. Plain FAT32 with
# clusters of 512 bytes costs 1.6 % in FATs; a maker that sized the image
# by a rule of thumb, or as mkfs.vfat likes, overshoots this by far.
content=$(du -s --apparent-size -B1 "$out/medium" | cut -f1)
size=$(stat -c %s "$img")
check "FAT: $size bytes for $content bytes of contents, at most 4 % and 1 MiB more" \
    [ "$size" -le $((content + content / 25 + (1 << 20))) ]

# --- The sample medium, with a label in lower case and a second run into
# the same OUT, which replaces what the first left there.
touch "$out/medium/left over"
make_medium "$repo/sample/medium" "$out" Vendor_1
check "the maker says how it wrote the label" grep -qF "LABEL 'Vendor_1' is written as 'VENDOR_1'" "$out.log"
check "a second run replaces OUT/medium" [ ! -e "$out/medium/left over" ]
check "the sample medium: OUT/medium holds it" diff -r "$repo/sample/medium" "$out/medium" -x Launcher.app -x autorun.sh
expect_equal "the sample medium: ISO volume id VENDOR_1" "Volume Id    : VENDOR_1" \
    "$(iso_tool -indev "$iso" -pvd_info | grep '^Volume Id')"
expect_equal "the sample medium: FAT label VENDOR_1" " Volume label is VENDOR_1   " "$(mlabel -i "$img" -s ::)"
check "the sample medium: its installer on both images" grep -qxF "::/Software/Install/Jorvo/Oberlune.app/Contents/MacOS/Oberlune" \
    <(mdir -i "$img" -/ -b ::/)
# A medium of a few KiB needs the FAT32 minimum, and no more: 65536
# clusters of 512 bytes, two FATs of 513 sectors and the reserved ones.
size=$(stat -c %s "$img")
check "the sample medium: FAT image of $size bytes, the FAT32 minimum and under 34 MiB" \
    [ $((size >= 65525 * 512 && size <= 34 << 20)) = 1 ]

# Five hundred long names that begin alike: mcopy numbers their short names
# up to ~500 (past the tails of one, two and three digits), and the maker
# says beforehand that this takes long.
alike=$scratch/alike
cp -r "$repo/sample/medium" "$alike"
mkdir "$alike/Many"
for i in $(seq 1 500); do echo "$i" >"$alike/Many/small file $i.txt"; done
make_medium "$alike" "$out"
check "the maker warns of a folder of long names that begin alike" \
    grep -qF "the folder Many holds 500 long names that begin alike" "$out.log"
expect_equal "FAT: all 500 of them, each under its own long name" 500 \
    "$(mdir -i "$img" -/ -b ::/Many | grep -c '^::/Many/small file [0-9]*\.txt$')"
mcopy -i "$img" "::/Many/small file 437.txt" "$scratch/437.txt"
check "FAT: one of them holds its own bytes" [ "$(cat "$scratch/437.txt")" = 437 ]

finish
