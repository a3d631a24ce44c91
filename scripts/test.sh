#!/usr/bin/env bash
# Sets up this Debian 12 machine, builds everything (engine, VST3 bundle, standalone app, tests, benchmarks),
# runs every test, then runs the engine's tests again under ThreadSanitizer in an engine-only build.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bootstrap
# The formatting check runs first, as it takes seconds. Off by default until the tree has been reformatted
# once with the current .clang-format; VORL_CHECK_FORMAT=1 turns it on.
if [ "${VORL_CHECK_FORMAT:-0}" = 1 ]; then
    bash "$repo_root/scripts/check-format.sh"
fi
configure_main_build
cmake --build "$build_dir" -j "$build_jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$build_jobs"

tsan_build_dir="${VORL_TSAN_BUILD_DIR:-$repo_root/build-tsan}"
cmake -S "$repo_root" -B "$tsan_build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORL_BUILD_PLUGIN=OFF -DVORL_BUILD_TESTS=ON -DVORL_BUILD_BENCH=OFF -DVORL_SANITIZER=thread
cmake --build "$tsan_build_dir" -j "$build_jobs"
# Without address-space randomisation: ThreadSanitizer's fixed memory layout clashes with the wide mmap
# randomisation of some kernels.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    setarch "$(uname -m)" -R ctest --test-dir "$tsan_build_dir" --output-on-failure -j "$build_jobs"
