#!/usr/bin/env bash
# Prints the kernel and initrd that tests/media/run-in-guest.sh boots, taking
# the kernel into the cache and building the initrd first when the cache has
# none for this kernel and this init.
#
# Usage: tests/media/build-initrd.sh      -> two lines: KERNEL, INITRD
#
# The kernel is Debian's own: the linux-image-<release> package that
# linux-image-amd64 depends on (MEDIA_KERNEL_VERSION names another release),
# fetched with apt-get download and unpacked with dpkg-deb into the cache,
# with its modules and their index (depmod). It is not installed: that would
# put a new kernel and initrd in the host's /boot, which the host might boot
# next. The host's running kernel is no use either: the point of the guest
# is a kernel with the drivers the host lacks. Without a network, the newest
# kernel already in the cache is taken.
# The initrd holds busybox (with its libraries when it is not the static
# build), guest/init, the modules that reach the host's root over 9p and the
# path of the kernel's modules, which the guest puts at /lib/modules/<release>
# for udev and udisks to load the rest from. Both are cached under
# ${OBERLUNE_CACHE:-/var/cache/oberlune}/qemu (or the user's cache when that
# is not writable),
# the initrd named by a hash of the kernel release, the init, this script and
# busybox, so any change rebuilds it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# Loaded in this order by guest/init; their own dependencies are added below.
modules=(virtio_pci 9pnet_virtio 9p overlay)

cache_root() {
    local system=${OBERLUNE_CACHE:-/var/cache/oberlune}/qemu
    if mkdir -p "$system" 2>/dev/null && [ -w "$system" ]; then
        echo "$system"
    else
        echo "${XDG_CACHE_HOME:-$HOME/.cache}/oberlune/qemu"
    fi
}

# The newest kernel the cache holds, when apt cannot give one (no network,
# no package lists); the script ends when there is none.
take_cached_kernel() {
    tree=$(find "$cache" -mindepth 2 -maxdepth 2 -name .complete -path '*/linux-image-*' -printf '%h\n' 2>/dev/null |
        sort -V | tail -n 1)
    if [ -z "$tree" ]; then
        echo "build-initrd: $1, and the cache $cache holds no kernel" >&2
        exit 1
    fi
    echo "build-initrd: $1; taking $(basename "$tree") from the cache" >&2
    release=$(basename "$(find "$tree/lib/modules" -mindepth 1 -maxdepth 1 -type d | head -n 1)")
}

# Sets release and tree (the folder that holds boot/ and lib/modules/), from
# the cache or from the package fetched into it.
take_kernel() {
    local package version log
    if [ -n "${MEDIA_KERNEL_VERSION:-}" ]; then
        package=linux-image-$MEDIA_KERNEL_VERSION
    else
        package=$(apt-cache depends linux-image-amd64 2>/dev/null |
            sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
    fi
    version=$(apt-cache show --no-all-versions "$package" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)
    if [ -z "$package" ] || [ -z "$version" ]; then
        take_cached_kernel "apt knows no ${package:-linux-image-amd64}"
        return
    fi
    release=${package#linux-image-}
    tree=$cache/$package-${version//:/_}
    [ -f "$tree/.complete" ] && return
    # The media tests run side by side: one fetch at a time, and the second
    # finds the first one's tree.
    exec 8>"$cache/kernel.lock"
    flock -w 900 8 || { echo "build-initrd: timed out waiting for another kernel fetch ($cache/kernel.lock)" >&2; exit 1; }
    [ -f "$tree/.complete" ] && return
    work=$(mktemp -d "$cache/kernel.XXXXXX")
    # apt's own user fetches into it.
    chmod 0755 "$work"
    log=$work/log
    echo "build-initrd: fetching $package $version into $tree" >&2
    if ! (cd "$work" && apt-get download -q "$package=$version") >"$log" 2>&1 ||
        ! dpkg-deb -x "$work/"*.deb "$work/tree" >>"$log" 2>&1 ||
        [ ! -r "$work/tree/boot/vmlinuz-$release" ] ||
        ! depmod -b "$work/tree" "$release" >>"$log" 2>&1; then
        cat "$log" >&2
        rm -rf "$work"
        take_cached_kernel "cannot take $package $version"
        return
    fi
    touch "$work/tree/.complete"
    rm -rf "$tree"
    mv "$work/tree" "$tree"
    rm -rf "$work"
}

cache=$(cache_root)
mkdir -p "$cache"
work=
trap '[ -z "$work" ] || rm -rf "$work"' EXIT
take_kernel
kernel=$tree/boot/vmlinuz-$release
modules_tree=$tree/lib/modules/$release
busybox=/bin/busybox
# All of the list first: grep -q stops reading at the match, and busybox,
# still writing, would die of SIGPIPE and fail the pipeline.
applets=$("$busybox" --list 2>/dev/null) || applets=
if ! grep -qx switch_root <<<"$applets"; then
    echo "build-initrd: $busybox with switch_root is needed (install busybox or busybox-static)" >&2
    exit 1
fi

key=$( {
    echo "$release" "$modules_tree" "${modules[*]}"
    sha256sum "$here/guest/init" "$0" "$busybox" | cut -d' ' -f1
} | sha256sum | cut -c1-16)
initrd=$cache/initrd-$release-$key.cpio.gz

if [ ! -s "$initrd" ]; then
    mkdir -p "$cache"
    work=$(mktemp -d "$cache/stage.XXXXXX")
    stage=$work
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
        modprobe -d "$tree" -S "$release" --show-depends "$module" || {
            echo "build-initrd: kernel $release has no module $module" >&2
            exit 1
        }
    done | awk '$1 == "insmod" { print $2 }' | awk '!seen[$0]++' >"$stage/paths"
    : >"$root/modules/order"
    while read -r path; do
        name=$(basename "$path")
        cp "$path" "$root/modules/$name"
        echo "$name" >>"$root/modules/order"
    done <"$stage/paths"
    echo "$modules_tree" >"$root/modules/tree"

    (cd "$root" && find . -print0 | LC_ALL=C sort -z | cpio --null -o -H newc --owner=0:0 --quiet) |
        gzip -9 >"$stage/initrd"
    mv "$stage/initrd" "$initrd"
fi

echo "$kernel"
echo "$initrd"
