# shellcheck shell=bash
# Sourced by make-medium.sh: the one LABEL that both images carry, checked
# for what each file system accepts, before anything is written.
#
# FAT keeps 11 bytes of label in the boot sector and the root folder,
# padded with spaces, in upper case: spaces may stand inside it, but one
# at either end would be lost to the padding or cut by readers, and FAT
# forbids " * + , . / : ; < = > ? [ \ ] | and anything beyond ASCII. The
# ISO volume id holds 32 characters; udisks mounts both at
# /media/USER/LABEL, spaces and all.

# check_label LABEL: sets $label to LABEL as the images carry it.
check_label() {
    local given=$1 LC_ALL=C allowed="^[A-Za-z0-9 _!#\$%&'()@^\`{}~-]{1,11}\$"
    [[ $given =~ $allowed ]] ||
        refuse "LABEL '$given' must be 1 to 11 letters, digits, spaces or any of _ ! # \$ % & ' ( ) @ ^ \` { } ~ - (a FAT label holds 11 bytes, and no other characters)"
    [[ $given != ' '* && $given != *' ' ]] ||
        refuse "LABEL '$given' must not begin or end with a space (FAT pads its label with spaces)"
    label=${given^^}
    if [ "$label" != "$given" ]; then
        echo "make-medium: LABEL '$given' is written as '$label': FAT labels are upper case" >&2
    fi
}
