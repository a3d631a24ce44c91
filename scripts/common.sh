# Sourced by the scripts in this folder: one main build directory, configured the same way by all of them.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VORL_BUILD_DIR:-$repo_root/build}"
# The machines are shared and CI has two cores: at most four compile jobs.
build_jobs="$(nproc)"
[ "$build_jobs" -le 4 ] || build_jobs=4
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$repo_root}"

bootstrap() {
    bash "$repo_root/scripts/bootstrap.sh"
}

# The plug-in embeds the web editor's built files, so they are made before CMake runs.
build_web_editor() {
    bash "$repo_root/scripts/build-web.sh"
}

# Release: the plug-in is what musicians run, and the JUCE modules compile much faster without debug info.
configure_main_build() {
    build_web_editor
    cmake -S "$repo_root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
        -DVORL_BUILD_PLUGIN=ON -DVORL_BUILD_TESTS=ON -DVORL_BUILD_BENCH=ON -DVORL_SANITIZER=
}
