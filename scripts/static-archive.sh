# Sourced by the scripts that build a static archive from Debian's own
# source package (static-libplist.sh, static-libwayland.sh,
# static-libdbus.sh): the cache they share, one folder per library and
# source version, and the steps around each one's own build.
#
# The script sets, before calling static_archive_begin "$@":
#   name         the cache folder's stem:  $cache/<name>-<version>/
#   dev_package  the -dev package whose source version is built
#   archive      the archive's path inside the folder, as lib/libX.a
#   recipe       how it is built; a change rebuilds old caches
# and, where the archive is linked with another library's, link_packages
# (an array of the -dev packages that hold them)
# and then, between static_archive_lock and static_archive_install, builds
# into "$work" and fills "$staging" with what the folder is to hold.

cache=${OBERLUNE_CACHE:-/var/cache/oberlune}
# The package's own choice (debian/rules), without the debugging
# information and the build-path mapping, which would make the flags, and
# so the cache key, differ from one clone's folder to the next.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
export DEB_CFLAGS_MAINT_STRIP=-g

static_archive_flags() {
    # What the archive depends on besides the source: a change of compiler
    # flags (a new dpkg-dev) makes a different archive.
    echo "$recipe; CFLAGS=$(dpkg-buildflags --get CFLAGS) CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)"
}

static_archive_fresh() {
    [ -f "$prefix/$archive" ] && [ -f "$prefix/.recipe" ] && command -v dpkg-buildflags >/dev/null &&
        [ "$(cat "$prefix/.recipe")" = "$(static_archive_flags)" ]
}

# With --prefix, prints the cache folder and ends the script; otherwise
# sets version and prefix, and ends the script when the archive is there.
static_archive_begin() {
    local source_version
    if [ "${1:-}" = --prefix ]; then
        source_version=$(dpkg-query -W -f='${source:Version}' "$dev_package" 2>/dev/null) ||
            { echo "$dev_package is not installed" >&2; exit 1; }
        # An epoch's colon has no business in a folder name.
        echo "$cache/$name-${source_version//:/_}"
        exit 0
    fi
    [ $# -eq 0 ] || { echo "usage: $0 [--prefix]" >&2; exit 2; }
    ensure_packages "$dev_package" ${link_packages[@]+"${link_packages[@]}"}
    version=$(dpkg-query -W -f='${source:Version}' "$dev_package")
    prefix=$cache/$name-${version//:/_}
    static_archive_fresh && exit 0
    return 0
}

# Takes the cache's lock, one build at a time (two builds into one folder
# would trample each other, and the second finds the first one's archive
# afterwards), and sets up work and staging, both removed at the end.
static_archive_lock() {
    if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
        echo "Cannot write the cache $cache. Run this as root, or choose another cache:" >&2
        echo "  sudo bash $0        or        OBERLUNE_CACHE=\$HOME/.cache/oberlune bash $0" >&2
        echo "(and configure CMake with the same OBERLUNE_CACHE in its environment)" >&2
        exit 1
    fi
    exec 9>"$cache/$name.lock"
    flock -w 600 9 || { echo "Timed out waiting for another $name build ($cache/$name.lock)" >&2; exit 1; }
    static_archive_fresh && exit 0
    work=$(mktemp -d)
    staging=$prefix.staging.$$
    trap 'rm -rf "$work" "$staging"' EXIT
    started=$(date +%s)
    echo "Building a static $name $version in $prefix" >&2
}

# Puts the staging folder in the archive's place, with its recipe.
static_archive_install() {
    static_archive_flags >"$staging/.recipe"
    rm -rf "$prefix"
    mv "$staging" "$prefix"
    echo "Built $prefix/$archive in $(( $(date +%s) - started )) s" >&2
}
