#!/usr/bin/env bash
# Installs everything VORL needs to build and test on Debian 12, and fetches JUCE 9, the Lua 5.5 source and
# the editor's typeface into a cache folder. Safe to run again: each step checks its own result first and does nothing when done.
#
#   VORL_DEPS_DIR   cache folder for JUCE, Lua and the typeface (default: .deps in the repository)
#
# JUCE and Lua come from Debian unstable through a private apt configuration kept inside the cache folder:
# nothing from unstable is ever installed on the system, and the mirror is the one this machine already uses.
set -euo pipefail

readonly juce_pinned_version="9.0.4+ds-1"
readonly juce_major="9"
readonly lua_pinned_upstream="5.5.1"
readonly lua_series="5.5"
# Poppins Regular (SIL Open Font License 1.1) from its npm package; the hash pins the exact file.
readonly font_package="@expo-google-fonts/poppins"
readonly font_version="0.4.1"
readonly font_member="400Regular/Poppins_400Regular.ttf"
readonly font_sha256="707fdc5c8bab57a90061c6a8ed7b70d5ffb82fc810e994e79f90bace890c255a"

readonly system_packages=(
    build-essential cmake pkg-config ccache git clang-format
    libasound2-dev libfreetype-dev libfontconfig-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libxi-dev libgl-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libasio-dev libwebsocketpp-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    sox libsox-fmt-mp3 python3 python3-scipy python3-liblo xvfb xauth locales-all
    chromium python3-websockets curl iproute2
    unzip libzip-dev imagemagick xdotool x11-utils python3-pil
    liboscpack-dev libjack-jackd2-dev jackd2
    apt dpkg tar gzip xz-utils util-linux debian-archive-keyring
)

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps_dir="${VORL_DEPS_DIR:-$repo_root/.deps}"
mkdir -p "$deps_dir"
deps_dir="$(cd "$deps_dir" && pwd)"
readonly repo_root deps_dir

log() { echo "[bootstrap] $*"; }
die() { echo "[bootstrap] error: $*" >&2; exit 1; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        die "root rights are needed to install system packages (run as root or install sudo)"
    fi
}

apt_root() {
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600 "$@"
}

install_system_packages() {
    local installed missing=() package
    installed="$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${system_packages[@]}" 2>/dev/null |
        awk '$1 == "installed" { print $2 }' || true)"
    for package in "${system_packages[@]}"; do
        grep -qxF "$package" <<<"$installed" || missing+=("$package")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        log "system packages: all present"
        return
    fi
    log "system packages: installing ${missing[*]}"
    apt_root update
    apt_root install -y --no-install-recommends "${missing[@]}"
}

# The Debian archive this machine installs from, read from its own apt configuration.
machine_debian_mirror() {
    local mirror
    mirror="$(apt-get indextargets --format '$(REPO_URI) $(ORIGIN) $(LABEL)' 'Identifier: Packages' 2>/dev/null |
        awk '$2 == "Debian" && $3 == "Debian" { print $1; exit }')"
    if [ -z "$mirror" ]; then
        # No release files downloaded yet: fall back to the configured entries themselves.
        mirror="$(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' \
            2>/dev/null | awk '$1 !~ /security/ && $2 !~ /(security|updates|backports)/ { print $1; exit }')"
    fi
    [ -n "$mirror" ] || die "found no Debian archive in this machine's apt sources"
    echo "${mirror%/}"
}

debian_keyring() {
    local keyring
    for keyring in /usr/share/keyrings/debian-archive-keyring.gpg /usr/share/keyrings/debian-archive-keyring.pgp; do
        [ -f "$keyring" ] && { echo "$keyring"; return; }
    done
    die "the Debian archive keyring is missing (package debian-archive-keyring)"
}

# Private apt for Debian unstable: own sources, lists, cache and state; the system's dpkg database is not used.
readonly unstable_apt_dir="$deps_dir/apt-unstable"
unstable_apt_options=()

prepare_unstable_apt() {
    [ ${#unstable_apt_options[@]} -eq 0 ] || return 0
    local mirror keyring
    mirror="$(machine_debian_mirror)"
    keyring="$(debian_keyring)"
    mkdir -p "$unstable_apt_dir"/{lists/partial,cache/archives/partial,sources.list.d,preferences.d}
    : > "$unstable_apt_dir/status"
    cat > "$unstable_apt_dir/sources.list" <<EOF
deb [signed-by=$keyring] $mirror sid main
deb-src [signed-by=$keyring] $mirror sid main
EOF
    unstable_apt_options=(
        -o "Dir::Etc::SourceList=$unstable_apt_dir/sources.list"
        -o "Dir::Etc::SourceParts=$unstable_apt_dir/sources.list.d"
        -o "Dir::Etc::Preferences=$unstable_apt_dir/preferences"
        -o "Dir::Etc::PreferencesParts=$unstable_apt_dir/preferences.d"
        -o "Dir::State=$unstable_apt_dir"
        -o "Dir::State::Lists=$unstable_apt_dir/lists"
        -o "Dir::State::status=$unstable_apt_dir/status"
        -o "Dir::Cache=$unstable_apt_dir/cache"
        -o "APT::Architectures=$(dpkg --print-architecture)"
        -o "Acquire::Languages=none"
        -o "Debug::NoLocking=1"
    )
    if [ "$(id -u)" -eq 0 ]; then
        unstable_apt_options+=(-o "APT::Sandbox::User=root")
    fi
    log "unstable package lists from $mirror"
    apt-get -q "${unstable_apt_options[@]}" update >/dev/null
}

unstable_apt_get() { apt-get -q "${unstable_apt_options[@]}" "$@"; }
unstable_apt_cache() { apt-cache "${unstable_apt_options[@]}" "$@"; }

# Writes the paths CMake reads; rewritten on every run so it always names what is in the cache.
write_deps_manifest() {
    local juce_root="$1" lua_source="$2" font_file="$3"
    local cmake_dir
    cmake_dir="$(dirname "$(find "$juce_root/usr/lib" -name JUCEUtils.cmake -print -quit)")"
    cat > "$deps_dir/vorl-deps.cmake.tmp" <<EOF
# Written by scripts/bootstrap.sh.
set(VORL_JUCE_CMAKE_DIR "$cmake_dir")
set(VORL_JUCE_MODULES_DIR "$juce_root/usr/share/juce/modules")
set(VORL_LUA_SOURCE_DIR "$lua_source")
set(VORL_POPPINS_TTF "$font_file")
EOF
    mv "$deps_dir/vorl-deps.cmake.tmp" "$deps_dir/vorl-deps.cmake"
}

# Makes <version> of <folder> current if the cache holds it complete; fails otherwise.
use_cached() {
    local folder="$1" version="$2" label="$3"
    [ -f "$deps_dir/$folder/$version/.complete" ] || return 1
    log "$label $version: cached"
    echo "$version" > "$deps_dir/$folder/current"
}

# Moves a finished download tree into the cache, marks it complete and makes it current.
store_in_cache() {
    local folder="$1" version="$2" tree="$3"
    local target="$deps_dir/$folder/$version"
    rm -rf "$target"
    mkdir -p "$deps_dir/$folder"
    mv "$tree" "$target"
    touch "$target/.complete"
    echo "$version" > "$deps_dir/$folder/current"
}

juce_version_to_fetch() {
    local available
    # Binary versions only: madison also lists the source package's versions, some without binaries.
    available="$(unstable_apt_cache madison juce-modules-source |
        awk -F'|' '{ gsub(/ /, "", $1); gsub(/ /, "", $2) } $1 == "juce-modules-source" && $3 ~ /Packages/ { print $2 }')"
    if grep -qxF "$juce_pinned_version" <<<"$available"; then
        echo "$juce_pinned_version"
        return
    fi
    local current
    current="$(grep -E "^${juce_major}\." <<<"$available" | sort -V | tail -n 1)"
    [ -n "$current" ] || die "no JUCE ${juce_major}.x in Debian unstable (found: ${available:-nothing})"
    log "WARNING: JUCE $juce_pinned_version has left the archive; using the current $current instead" >&2
    echo "$current"
}

fetch_juce() {
    use_cached juce "$juce_pinned_version" JUCE && return
    prepare_unstable_apt
    local version work deb
    version="$(juce_version_to_fetch)"
    use_cached juce "$version" JUCE && return
    log "JUCE $version: downloading"
    work="$(mktemp -d "$deps_dir/juce-download.XXXXXX")"
    (cd "$work" && unstable_apt_get download "juce-modules-source=$version" "juce-modules-source-data=$version")
    for deb in "$work"/*.deb; do
        dpkg-deb -x "$deb" "$work/tree"
    done
    store_in_cache juce "$version" "$work/tree"
    rm -rf "$work"
}

lua_version_to_fetch() {
    local available pinned
    available="$(unstable_apt_cache showsrc "lua$lua_series" | awk '/^Version:/ { print $2 }' | sort -V -u)"
    pinned="$(grep -E "^${lua_pinned_upstream//./\\.}-" <<<"$available" | tail -n 1)"
    if [ -n "$pinned" ]; then
        echo "$pinned"
        return
    fi
    local current
    current="$(grep -E "^${lua_series//./\\.}\." <<<"$available" | tail -n 1)"
    [ -n "$current" ] || die "no Lua $lua_series.x source in Debian unstable (found: ${available:-nothing})"
    log "WARNING: Lua $lua_pinned_upstream has left the archive; using the current $current instead" >&2
    echo "$current"
}

fetch_lua() {
    use_cached lua "$lua_pinned_upstream" Lua && return
    prepare_unstable_apt
    local version upstream line uri file hash work
    version="$(lua_version_to_fetch)"
    upstream="${version%-*}"
    use_cached lua "$upstream" Lua && return
    # Only the upstream tarball is needed; its URI and SHA-256 come from the signed source index.
    line="$(unstable_apt_get --print-uris source "lua$lua_series=$version" 2>/dev/null | grep -E "\.orig\.tar\.[a-z0-9]+' " | head -n 1)"
    [ -n "$line" ] || die "no upstream tarball listed for lua$lua_series $version"
    uri="$(awk '{ print $1 }' <<<"$line" | tr -d "'")"
    file="$(awk '{ print $2 }' <<<"$line")"
    hash="$(grep -oE 'SHA256:[0-9a-f]{64}' <<<"$line")"
    [ -n "$hash" ] || die "no SHA-256 listed for $file"
    log "Lua $upstream: downloading $file"
    work="$(mktemp -d "$deps_dir/lua-download.XXXXXX")"
    /usr/lib/apt/apt-helper -o "APT::Sandbox::User=$(id -un)" download-file "$uri" "$work/$file" "$hash"
    mkdir -p "$work/tree"
    tar -xf "$work/$file" -C "$work/tree" --strip-components=1
    [ -f "$work/tree/src/lua.h" ] || die "$file holds no src/lua.h"
    store_in_cache lua "$upstream" "$work/tree"
    rm -rf "$work"
}

# The web editor is built with npm (scripts/build-web.sh). Debian 12's own nodejs (18) is too old for Vite 8,
# so Node.js and npm are the machine's own, not packages from this list: only their versions are checked.
check_node() {
    bash "$repo_root/scripts/build-web.sh" --check-tools
}

# The typeface file alone goes into the cache; npm only fetches the package (no scripts run, nothing installed).
fetch_font() {
    local target="$deps_dir/fonts/$font_version/Poppins-Regular.ttf"
    if [ -f "$target" ] && [ "$(sha256sum "$target" | awk '{ print $1 }')" = "$font_sha256" ]; then
        log "Poppins $font_version: cached"
        return
    fi
    log "Poppins $font_version: fetching $font_package"
    local work tarball
    work="$(mktemp -d "$deps_dir/font-download.XXXXXX")"
    (cd "$work" && npm pack --silent --ignore-scripts "$font_package@$font_version" >/dev/null)
    tarball="$(find "$work" -maxdepth 1 -name '*.tgz' -print -quit)"
    [ -n "$tarball" ] || die "npm pack gave no package for $font_package@$font_version"
    tar -xzf "$tarball" -C "$work" "package/$font_member"
    [ "$(sha256sum "$work/package/$font_member" | awk '{ print $1 }')" = "$font_sha256" ] ||
        die "$font_member of $font_package@$font_version does not have the expected SHA-256"
    mkdir -p "$(dirname "$target")"
    mv "$work/package/$font_member" "$target.tmp"
    mv "$target.tmp" "$target"
    rm -rf "$work"
}

main() {
    install_system_packages
    check_node
    # One bootstrap at a time per cache folder: engineers may share one.
    exec 9>"$deps_dir/.bootstrap.lock"
    flock 9
    fetch_juce
    fetch_lua
    fetch_font
    write_deps_manifest "$deps_dir/juce/$(cat "$deps_dir/juce/current")" "$deps_dir/lua/$(cat "$deps_dir/lua/current")" \
        "$deps_dir/fonts/$font_version/Poppins-Regular.ttf"
    log "done: dependencies in $deps_dir"
}

main "$@"
