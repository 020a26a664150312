# shellcheck shell=bash
# Sourced by make-medium.sh: a FAT32 image just large enough for a folder,
# made without root or mounts (mkfs.vfat on a plain file, mcopy into it).
#
# The size comes from the folder itself: every file and folder rounded up to
# whole clusters, each folder's entries (with room for a long name on every
# name), the two FATs and the reserved sectors, and a margin of one cluster
# in a hundred. FAT32 needs at least 65525 clusters, or readers take it for
# FAT16; mkfs.vfat suggests 65529. Small media therefore get 65536 clusters
# of 512 bytes, about 33 MiB, however little they hold. Of the cluster sizes
# from 512 bytes to 32 KiB, the one giving the smallest image wins.

readonly FAT_SECTOR=512
readonly FAT_RESERVED=32
readonly FAT_FEWEST_CLUSTERS=65536
readonly FAT_MOST_CLUSTERS=268435445
readonly FAT_TRACK=32 # sectors; mkfs.vfat cuts an image down to whole tracks

fat_align() { # VALUE STEP: VALUE rounded up to a multiple of STEP
    echo $((($1 + $2 - 1) / $2 * $2))
}

# fat_clusters SECTORS PER_CLUSTER: the clusters mkfs.vfat makes on an image
# of SECTORS sectors, worked out as it does (two FATs, aligned to clusters).
fat_clusters() {
    local sectors=$1 per=$2 reserved data clusters fat
    reserved=$(fat_align "$FAT_RESERVED" "$per")
    data=$((sectors - reserved))
    clusters=$(((data * FAT_SECTOR + 2 * 8) / (per * FAT_SECTOR + 2 * 4)))
    fat=$(fat_align $((((clusters + 2) * 4 + FAT_SECTOR - 1) / FAT_SECTOR)) "$per")
    clusters=$(((data - 2 * fat) / per))
    if [ "$clusters" -gt $((fat * FAT_SECTOR / 4)) ]; then
        clusters=$((fat * FAT_SECTOR / 4))
    fi
    echo "$clusters"
}

# fat_sectors CLUSTERS PER_CLUSTER: the smallest image, in whole tracks,
# on which mkfs.vfat makes at least CLUSTERS clusters.
fat_sectors() {
    local clusters=$1 per=$2 fat sectors
    fat=$(fat_align $((((clusters + 2) * 4 + FAT_SECTOR - 1) / FAT_SECTOR)) "$per")
    sectors=$(fat_align $(($(fat_align "$FAT_RESERVED" "$per") + 2 * fat + clusters * per)) "$FAT_TRACK")
    while [ "$(fat_clusters "$sectors" "$per")" -lt "$clusters" ]; do
        sectors=$((sectors + FAT_TRACK))
    done
    echo "$sectors"
}

# short_name_group NAME: sets $group to the stem that mtools starts NAME's
# FAT short name with (six characters and the extension's three), or to
# nothing for a name that fits 8.3 and needs no numbered short name.
short_name_group() {
    local name=$1 base extension
    base=${name%.*}
    extension=
    [ "$base" = "$name" ] || extension=${name##*.}
    group=
    if [ "${#base}" -le 8 ] && [ "${#extension}" -le 3 ] && [[ $base != *[!A-Za-z0-9_-]* ]] &&
        [[ $extension != *[!A-Za-z0-9_-]* ]] && [[ $name != *[a-z]*[A-Z]* && $name != *[A-Z]*[a-z]* ]]; then
        return
    fi
    base=${base//[. ]/}
    base=${base^^}
    extension=${extension^^}
    group=${base:0:6}.${extension:0:3}
}

# fat_plan FOLDER: sets fat_per_cluster, fat_total_sectors and
# fat_needed_clusters for the smallest image that holds FOLDER.
fat_plan() {
    local folder=$1 LC_ALL=C # ${#name} in bytes: never fewer than UTF-16 units
    local sizes=(1 2 4 8 16 32 64) per i record kind size path parent name group
    # mcopy numbers the short names of long names that begin alike one
    # after another, looking through the folder for each number it tries:
    # a thousand in one folder take it some twenty seconds, two thousand
    # some minutes. Worth a word before it starts.
    local -A alike=()
    local most_alike=0 where_alike=
    # Entries per folder, keyed "/" for the root and "/PATH" for the others.
    local -A entries=([/]=1) # the root holds the volume label
    local -a data=(0 0 0 0 0 0 0)
    while IFS= read -r -d '' record; do
        kind=${record%% *}
        record=${record#* }
        size=${record%% *}
        path=${record#* }
        parent=/
        [[ $path == */* ]] && parent=/${path%/*}
        name=${path##*/}
        entries[$parent]=$((${entries[$parent]:-0} + 1 + (${#name} + 12) / 13))
        short_name_group "$name"
        if [ -n "$group" ]; then
            alike[$parent/$group]=$((${alike[$parent/$group]:-0} + 1))
            if [ "${alike[$parent/$group]}" -gt "$most_alike" ]; then
                most_alike=${alike[$parent/$group]}
                where_alike=${parent#/}
            fi
        fi
        if [ "$kind" = d ]; then
            entries[/$path]=$((${entries[/$path]:-0} + 2)) # . and ..
        else
            for i in "${!sizes[@]}"; do
                per=$((sizes[i] * FAT_SECTOR))
                data[i]=$((data[i] + (size + per - 1) / per))
            done
        fi
    done < <(find "$folder" -mindepth 1 -printf '%y %s %P\0')
    if [ "$most_alike" -ge 500 ]; then
        echo "make-medium: ${where_alike:+the folder }${where_alike:-the root} holds $most_alike long names that begin alike; mcopy takes minutes to give them FAT short names" >&2
    fi

    local best=0 needed sectors count folder_entries
    for i in "${!sizes[@]}"; do
        per=$((sizes[i] * FAT_SECTOR))
        needed=${data[i]}
        for folder_entries in "${entries[@]}"; do
            count=$(((folder_entries * 32 + per - 1) / per))
            needed=$((needed + (count > 0 ? count : 1)))
        done
        needed=$((needed + needed / 100 + 16))
        [ "$needed" -ge "$FAT_FEWEST_CLUSTERS" ] || needed=$FAT_FEWEST_CLUSTERS
        [ "$needed" -le "$FAT_MOST_CLUSTERS" ] || continue
        sectors=$(fat_sectors "$needed" "${sizes[i]}")
        if [ "$best" -eq 0 ] || [ "$sectors" -lt "$best" ]; then
            best=$sectors
            fat_per_cluster=${sizes[i]}
            fat_total_sectors=$sectors
            fat_needed_clusters=$needed
        fi
    done
    [ "$best" -gt 0 ] || refuse "SOURCE is too large for one FAT32 file system"
}

# mtools: no user configuration, no geometry checks on a plain file, and
# long names converted from UTF-8 whatever the caller's locale.
fat_tool() {
    MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 "$@" </dev/null
}

# write_fat FOLDER IMAGE LABEL
write_fat() {
    local folder=$1 image=$2 label=$3 log=$2.log
    fat_plan "$folder"
    rm -f "$image"
    truncate -s $((fat_total_sectors * FAT_SECTOR)) "$image"
    if ! mkfs.vfat -F 32 -S "$FAT_SECTOR" -s "$fat_per_cluster" -R "$FAT_RESERVED" -f 2 \
        -g 64/"$FAT_TRACK" -n "$label" "$image" >"$log" 2>&1; then
        fail_with_log "mkfs.vfat could not make the FAT image" "$log"
    fi
    local made
    made=$(fsck.fat -n -v "$image" 2>/dev/null | awk '/data clusters/ { print $1 }')
    [ "${made:-0}" -ge "$fat_needed_clusters" ] ||
        fail_with_log "mkfs.vfat made ${made:-no} clusters where $fat_needed_clusters were planned" "$log"

    local tops=()
    mapfile -d '' tops < <(find "$folder" -mindepth 1 -maxdepth 1 -print0 | sort -z)
    if ! fat_tool mcopy -i "$image" -s -m -Q "${tops[@]}" ::/ >"$log" 2>&1; then
        fail_with_log "mcopy could not fill the FAT image" "$log"
    fi
    if ! fsck.fat -n "$image" >"$log" 2>&1; then
        fail_with_log "the FAT image does not pass fsck.fat" "$log"
    fi
    rm -f "$log"
}

# verify_fat FOLDER IMAGE LABEL SCRATCH: every name and every byte of
# FOLDER comes back out of the image, and LABEL as its label.
verify_fat() {
    local folder=$1 image=$2 label=$3 scratch=$4
    mkdir -p "$scratch"
    fat_tool mcopy -i "$image" -s -m -Q '::/*' "$scratch"/ >/dev/null 2>&1 ||
        refuse "the FAT image cannot be read back"
    same_tree "$folder" "$scratch" '%y %P\0' || refuse "the FAT image does not hold SOURCE's names exactly"
    diff -r --no-dereference -q "$folder" "$scratch" >/dev/null ||
        refuse "the FAT image does not hold SOURCE's contents exactly"
    [ "$(fat_tool mlabel -i "$image" -s :: | sed 's/^ Volume label is //; s/ *$//')" = "$label" ] ||
        refuse "the FAT image does not carry the label '$label'"
    remove_tree "$scratch"
}
