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
# ending non-zero on any event of SORRY or worse (a file left out). Names
# are UTF-8 whatever the caller's locale: without one (cron, env -i, many
# containers) xorriso would take them for ASCII and write every other
# character of a Joliet name as '_'.
xorriso_quiet() {
    LC_ALL=C.UTF-8 xorriso -no_rc -local_charset UTF-8 -abort_on FAILURE -return_with SORRY 32 -report_about SORRY "$@"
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

# verify_iso FOLDER IMAGE LABEL SCRATCH: every name, mode and byte of
# FOLDER comes back out of the image's Rock Ridge tree, every name out of
# its Joliet tree, and LABEL as its volume id.
verify_iso() {
    local folder=$1 image=$2 label=$3 scratch=$4
    mkdir -p "$scratch"
    xorriso_quiet -osirrox on -indev "$image" -extract / "$scratch/rock-ridge" >/dev/null 2>&1 ||
        refuse "the ISO image cannot be read back"
    same_tree "$folder" "$scratch/rock-ridge" '%y %m %P\0' ||
        refuse "the ISO image does not hold SOURCE's names and modes exactly"
    diff -r --no-dereference -q "$folder" "$scratch/rock-ridge" >/dev/null ||
        refuse "the ISO image does not hold SOURCE's contents exactly"
    xorriso_quiet -osirrox on -read_fs norock -indev "$image" -extract / "$scratch/joliet" >/dev/null 2>&1 ||
        refuse "the ISO image's Joliet tree cannot be read back"
    same_tree "$folder" "$scratch/joliet" '%y %P\0' ||
        refuse "the ISO image's Joliet tree does not hold SOURCE's names exactly"
    [ "$(xorriso_quiet -indev "$image" -pvd_info 2>/dev/null | sed -n 's/^Volume Id *: //p')" = "$label" ] ||
        refuse "the ISO image does not carry the volume id '$label'"
    remove_tree "$scratch"
}
