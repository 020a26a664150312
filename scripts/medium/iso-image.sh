# shellcheck shell=bash
# Sourced by make-medium.sh: an ISO 9660 image with Rock Ridge and Joliet.
#
# xorriso writes folders at any depth; plain ISO 9660 stops at eight levels
# (and genisoimage drops what lies deeper without a word), while Linux reads
# the Rock Ridge tree, which keeps names, depth and modes as they are.
# Joliet, which Windows reads, gets names of up to 103 characters and paths
# beyond 240. Every file belongs to root in the image, whoever built it;
# udisks gives the files to the user who mounts the medium anyway.

# xorriso_quiet ARGS...: runs xorriso without the user's startup files,
# ending non-zero on any event of SORRY or worse (a file left out).
xorriso_quiet() {
    xorriso -no_rc -abort_on FAILURE -return_with SORRY 32 -report_about SORRY "$@"
}

# write_iso FOLDER IMAGE LABEL
write_iso() {
    local folder=$1 image=$2 label=$3 log=$2.log
    rm -f "$image" # xorriso would add a session to an image already there
    if ! xorriso_quiet -outdev "stdio:$image" -volid "$label" -joliet on -rockridge on \
        -compliance joliet_long_paths:joliet_long_names -uid 0 -gid 0 \
        -map "$folder" / \
        -chmod 0755 /autorun.sh /Launcher.app/Contents/MacOS/Launcher -- >"$log" 2>&1; then
        fail_with_log "xorriso could not write the ISO image" "$log"
    fi
    rm -f "$log"
}

# verify_iso FOLDER IMAGE SCRATCH: every name, mode and byte of FOLDER comes
# back out of the image's Rock Ridge tree.
verify_iso() {
    local folder=$1 image=$2 scratch=$3
    xorriso_quiet -osirrox on -indev "$image" -extract / "$scratch" >/dev/null 2>&1 ||
        refuse "the ISO image cannot be read back"
    same_tree "$folder" "$scratch" '%y %m %P\0' || refuse "the ISO image does not hold SOURCE's names and modes exactly"
    diff -r --no-dereference -q "$folder" "$scratch" >/dev/null ||
        refuse "the ISO image does not hold SOURCE's contents exactly"
}
