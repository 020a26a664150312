# Sourced by the scripts that build static archives from Debian's own
# source packages: fetches one source package, adding deb-src lines for
# this release first when apt knows none (as root; otherwise it prints
# what to add).
#
# fetch_debian_source PACKAGE VERSION FOLDER
#     unpacks PACKAGE=VERSION into FOLDER and prints the source tree's path.

debian_source_entries() {
    cat <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME $VERSION_CODENAME-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $VERSION_CODENAME-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
}

debian_source_known() {
    apt-get source --print-uris -qq "$1=$2" >/dev/null 2>&1
}

fetch_debian_source() {
    local package=$1 version=$2 folder=$3
    local sources_file=/etc/apt/sources.list.d/oberlune-deb-src.sources
    . /etc/os-release
    if ! debian_source_known "$package" "$version"; then
        if [ "${ID:-}" != debian ] || [ -z "${VERSION_CODENAME:-}" ]; then
            echo "No source package $package=$version, and this is not a Debian system whose deb-src lines I could add." >&2
            return 1
        fi
        if [ "$(id -u)" -ne 0 ]; then
            echo "The source package $package=$version is needed, and apt knows no deb-src line for it. As root:" >&2
            echo "  cat >$sources_file <<'EOF'" >&2
            debian_source_entries >&2
            echo "EOF" >&2
            echo "  apt-get update" >&2
            echo "then run this again." >&2
            return 1
        fi
        if [ ! -e "$sources_file" ]; then
            echo "Adding deb-src lines for $VERSION_CODENAME: $sources_file" >&2
            debian_source_entries >"$sources_file"
        fi
        # Only the new lines need fetching; the other lists stay as they are.
        apt-get update -q -o Dir::Etc::sourcelist="$sources_file" -o Dir::Etc::sourceparts=- \
            -o APT::Get::List-Cleanup=0 </dev/null >&2
        debian_source_known "$package" "$version" || {
            echo "apt still finds no source package $package=$version (see $sources_file)" >&2
            return 1
        }
    fi
    # apt fetches as its own user, which must be able to write here.
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
        chown _apt "$folder"
    fi
    (cd "$folder" && apt-get source -q "$package=$version" </dev/null >&2) || return 1
    local tree
    tree=$(find "$folder" -mindepth 1 -maxdepth 1 -type d -name "$package-*" -print -quit)
    [ -n "$tree" ] || { echo "apt-get source left no $package source tree in $folder" >&2; return 1; }
    echo "$tree"
}
