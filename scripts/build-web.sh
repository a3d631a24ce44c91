#!/usr/bin/env bash
# Builds the live-coding web editor into quon/web/dist, whose files are embedded into the plug-in.
# Installs the npm packages exactly as package-lock.json records them (npm ci). Fast when nothing changed:
# the install and the build each keep a stamp of what they were made from.
#
#   scripts/build-web.sh                  install and build
#   scripts/build-web.sh --check-tools    only check that node and npm are new enough
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
web_dir="$repo_root/quon/web"
readonly repo_root web_dir

log() { echo "[build-web] $*"; }
die() { echo "[build-web] error: $*" >&2; exit 1; }

# Vite 8 needs Node 20.19 or newer, and does not install with npm 10 (Debian 12's own nodejs is 18).
check_tools() {
    command -v node >/dev/null 2>&1 || die "node not found: the web editor needs Node.js 20.19 or newer and npm 11"
    command -v npm >/dev/null 2>&1 || die "npm not found: the web editor needs npm 11"
    node -e '
        const [major, minor] = process.versions.node.split(".").map(Number);
        process.exit(major > 20 || (major === 20 && minor >= 19) ? 0 : 1);' ||
        die "node $(node --version) is too old: the web editor's build (Vite 8) needs Node.js 20.19 or newer"
    local npm_major
    npm_major="$(npm --version | cut -d. -f1)"
    [ "$npm_major" -ge 11 ] || die "npm $(npm --version) is too old: Vite 8 does not install with npm below 11"
    log "node $(node --version), npm $(npm --version)"
}

stamp_of() {
    (cd "$web_dir" && find "$@" -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
}

install_packages() {
    local stamp_file="$web_dir/node_modules/.vorl-install-stamp" stamp
    stamp="$(stamp_of package.json package-lock.json)"
    if [ -f "$stamp_file" ] && [ "$(cat "$stamp_file")" = "$stamp" ]; then
        log "npm packages: up to date"
        return
    fi
    log "npm packages: npm ci"
    (cd "$web_dir" && npm ci --no-audit --no-fund)
    echo "$stamp" > "$stamp_file"
}

build() {
    local stamp_file="$web_dir/node_modules/.vorl-build-stamp" stamp
    stamp="$(stamp_of package-lock.json index.html vite.config.js build public src)"
    if [ -f "$stamp_file" ] && [ "$(cat "$stamp_file")" = "$stamp" ] && [ -f "$web_dir/dist/index.html" ]; then
        log "dist: up to date"
        return
    fi
    log "dist: npm run build"
    (cd "$web_dir" && npm run build --silent)
    check_output
    echo "$stamp" > "$stamp_file"
}

# The server embeds the files one by one and serves the page from exactly one script and one style sheet.
check_output() {
    local dist="$web_dir/dist" scripts styles
    [ -f "$dist/index.html" ] || die "the build made no dist/index.html"
    scripts="$(find "$dist/assets" -name '*.js' | wc -l)"
    styles="$(find "$dist/assets" -name '*.css' | wc -l)"
    [ "$scripts" -eq 1 ] && [ "$styles" -eq 1 ] ||
        die "the build made $scripts scripts and $styles style sheets in dist/assets; the embedded page expects one of each"
    log "dist: $(find "$dist" -type f | wc -l) files, $(du -sb "$dist" | cut -f1) bytes"
}

check_tools
[ "${1:-}" = "--check-tools" ] && exit 0
install_packages
build
