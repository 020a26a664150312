#!/usr/bin/env bash
# Prints the kernel and initrd that tests/media/run-in-guest.sh boots, building
# the initrd first when the cache has none for this kernel and this init.
#
# Usage: tests/media/build-initrd.sh      -> two lines: KERNEL, INITRD
#
# The kernel is the newest /boot/vmlinuz-* that has its modules in /lib/modules
# (MEDIA_KERNEL_VERSION picks another). The host's running kernel is no use:
# the point of the guest is a kernel with the drivers the host lacks.
# The initrd holds busybox (with its libraries when it is not the static
# build), guest/init and the modules that reach the host's root over 9p; it is cached under /var/cache/oberlune/qemu (or the
# user's cache when that is not writable), named by a hash of the kernel
# version, the init, this script and busybox, so any change rebuilds it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# Loaded in this order by guest/init; their own dependencies are added below.
modules=(virtio_pci 9pnet_virtio 9p overlay)

kernel_version() {
    if [ -n "${MEDIA_KERNEL_VERSION:-}" ]; then
        echo "$MEDIA_KERNEL_VERSION"
        return
    fi
    local image version
    for image in /boot/vmlinuz-*; do
        [ -e "$image" ] || continue
        version=${image#/boot/vmlinuz-}
        [ -d "/lib/modules/$version/kernel" ] && echo "$version"
    done | sort -V | tail -n 1
}

cache_root() {
    local system=/var/cache/oberlune/qemu
    if mkdir -p "$system" 2>/dev/null && [ -w "$system" ]; then
        echo "$system"
    else
        echo "${XDG_CACHE_HOME:-$HOME/.cache}/oberlune/qemu"
    fi
}

version=$(kernel_version)
if [ -z "$version" ] || [ ! -r "/boot/vmlinuz-$version" ]; then
    echo "build-initrd: no kernel with modules in /boot and /lib/modules (install linux-image-amd64)" >&2
    exit 1
fi
kernel=/boot/vmlinuz-$version
busybox=/bin/busybox
# All of the list first: grep -q stops reading at the match, and busybox,
# still writing, would die of SIGPIPE and fail the pipeline.
applets=$("$busybox" --list 2>/dev/null) || applets=
if ! grep -qx switch_root <<<"$applets"; then
    echo "build-initrd: $busybox with switch_root is needed (install busybox or busybox-static)" >&2
    exit 1
fi

key=$( {
    echo "$version" "${modules[*]}"
    sha256sum "$here/guest/init" "$0" "$busybox" | cut -d' ' -f1
} | sha256sum | cut -c1-16)
cache=$(cache_root)
initrd=$cache/initrd-$version-$key.cpio.gz

if [ ! -s "$initrd" ]; then
    mkdir -p "$cache"
    stage=$(mktemp -d "$cache/stage.XXXXXX")
    trap 'rm -rf "$stage"' EXIT
    root=$stage/root
    mkdir -p "$root/bin" "$root/modules" "$root/proc" "$root/sys" "$root/dev"
    cp "$busybox" "$root/bin/busybox"
    # Debian's busybox is linked dynamically, busybox-static is not; either
    # will do, and the two packages replace each other when installed.
    ldd "$busybox" 2>/dev/null | grep -o '/[^ ]*' | sort -u | while read -r library; do
        mkdir -p "$root$(dirname "$library")"
        cp -L "$library" "$root$library"
    done
    install -m 0755 "$here/guest/init" "$root/init"

    # modprobe lists each module after the ones it needs; the first mention of
    # a file is where it must be loaded.
    for module in "${modules[@]}"; do
        modprobe -S "$version" --show-depends "$module" || {
            echo "build-initrd: kernel $version has no module $module" >&2
            exit 1
        }
    done | awk '$1 == "insmod" { print $2 }' | awk '!seen[$0]++' >"$stage/paths"
    : >"$root/modules/order"
    while read -r path; do
        name=$(basename "$path")
        cp "$path" "$root/modules/$name"
        echo "$name" >>"$root/modules/order"
    done <"$stage/paths"

    (cd "$root" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --owner=0:0 --quiet) |
        gzip -9 >"$stage/initrd"
    mv "$stage/initrd" "$initrd"
fi

echo "$kernel"
echo "$initrd"
