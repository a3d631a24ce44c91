#!/usr/bin/env bash
# Sets up this Debian 12 machine, builds everything (engine, VST3 bundle, standalone app, tests, benchmarks),
# runs every test, then runs the tests of the engine, the processor and the state again under
# ThreadSanitizer in a build of their own.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bootstrap
# The formatting check runs first, as it takes seconds; VORL_CHECK_FORMAT=0 leaves it out.
if [ "${VORL_CHECK_FORMAT:-1}" = 1 ]; then
    bash "$repo_root/scripts/check-format.sh"
fi
configure_main_build
cmake --build "$build_dir" -j "$build_jobs"
# Tests labelled "large" (the zip layer past 4 GiB, a few minutes) run on request: ctest -L large.
ctest --test-dir "$build_dir" --output-on-failure -j "$build_jobs" -LE large

# ThreadSanitizer covers the code where threads meet: the engine, the control hand-offs, the processor and the
# state with JUCE (the host's state calls included, through the built VST3 bundle), and the live-coding runtime
# with its server, and the editor's ticks beside a running audio thread. Only those test programs and what they
# need are built, at -O1: no benchmarks, no standalone app, no other editor tests.
tsan_build_dir="${VORL_TSAN_BUILD_DIR:-$repo_root/build-tsan}"
tsan_test_folders=(engine controls processor quon/runtime)
tsan_targets=(vorl_engine_tests vorl_engine_realtime_tests vorl_controls_tests vorl_processor_tests
    vorl_processor_realtime_tests vorl_state_tests vorl_state_chunk_tests vorl_quon_runtime_tests
    vorl_quon_web_test_host vorl_editor_thread_tests)
cmake -S "$repo_root" -B "$tsan_build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DVORL_BUILD_PLUGIN=ON -DVORL_BUILD_TESTS=ON -DVORL_BUILD_BENCH=OFF -DVORL_SANITIZER=thread
cmake --build "$tsan_build_dir" -j "$build_jobs" --target "${tsan_targets[@]}"
# Without address-space randomisation: ThreadSanitizer's fixed memory layout clashes with the wide mmap
# randomisation of some kernels.
for folder in "${tsan_test_folders[@]}"; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
        setarch "$(uname -m)" -R ctest --test-dir "$tsan_build_dir/tests/$folder" --output-on-failure \
        -j "$build_jobs" -LE large
done
# Of the state's tests, the host's save and restore calls meet the audio thread; the file formats do not.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    setarch "$(uname -m)" -R ctest --test-dir "$tsan_build_dir/tests/state" --output-on-failure \
    -j "$build_jobs" -LE large -R '^HostState'
# The editor meets the audio thread through published snapshots, engine queries and the pending-controls lock.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    setarch "$(uname -m)" -R ctest --test-dir "$tsan_build_dir/tests/editor" --output-on-failure \
    -R '^vorl_editor_thread_tests$'
