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
# Many tests build a processor, whose first loop is a buffer of tens of megabytes filled at once: with huge pages
# glibc's allocator touches it in a fraction of the time (the tests' results do not depend on it).
GLIBC_TUNABLES="glibc.malloc.hugetlb=1${GLIBC_TUNABLES:+:$GLIBC_TUNABLES}" \
    ctest --test-dir "$build_dir" --output-on-failure -j "$build_jobs" -LE large

# ThreadSanitizer covers the code where threads meet: the engine, the control hand-offs, the processor and the
# state with JUCE (the host's state calls included, through the built VST3 bundle), and the live-coding runtime
# with its server, alone and on a real processor, and the editor's ticks beside a running audio thread. Only
# those test programs and what they need are built, at -O1 (JUCE's modules and the test code at -Og): no
# benchmarks, no standalone app, no other editor tests.
tsan_build_dir="${VORL_TSAN_BUILD_DIR:-$repo_root/build-tsan}"
tsan_targets=(vorl_engine_tests vorl_engine_realtime_tests vorl_controls_tests vorl_processor_tests
    vorl_processor_realtime_tests vorl_state_tests vorl_state_chunk_tests vorl_quon_runtime_tests
    vorl_quon_web_test_host vorl_quon_plugin_tests vorl_grid_dispatch_tests vorl_editor_thread_tests)
# Line tables only (-g1): a report still names file and line of every frame, at a fraction of full debug
# information's compile time.
cmake -S "$repo_root" -B "$tsan_build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DVORL_BUILD_PLUGIN=ON -DVORL_BUILD_TESTS=ON -DVORL_BUILD_BENCH=OFF -DVORL_SANITIZER=thread
cmake --build "$tsan_build_dir" -j "$build_jobs" --target "${tsan_targets[@]}"
# Without address-space randomisation: ThreadSanitizer's fixed memory layout clashes with the wide mmap
# randomisation of some kernels. Huge pages for its shadow memory: filling a processor's first loop buffer
# otherwise costs seconds of page faults in every test that builds one.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 no_huge_pages_for_shadow=0 ${TSAN_OPTIONS:-}"
tsan_ctest() {
    local folder=$1
    shift
    setarch "$(uname -m)" -R ctest --test-dir "$tsan_build_dir/tests/$folder" --output-on-failure \
        -j "$tsan_lane_jobs" -LE large "$@"
}
# The processor's tests take as long as all the others together: they run in a lane of their own, with the
# build's jobs, beside a lane of the others with half as many, so that one folder's longest tests no longer
# leave the cores idle. Each lane's output is shown whole once both have ended.
tsan_processor_lane() {
    # The saves made while the host runs no block at all run on the test's one thread, with no audio thread
    # beside them; they run in the Release build above.
    tsan_lane_jobs=$build_jobs tsan_ctest processor -E '^SavesWithoutBlocks\.'
}
tsan_other_lane() {
    local tsan_lane_jobs=$(((build_jobs + 1) / 2))
    # The engine's tables that drive one voice or one engine from one thread (a take after slice jumps, windows
    # around a stop, stops during crossfades) give ThreadSanitizer no second thread to watch; they run in the
    # Release build above.
    tsan_ctest engine -E '^(VoiceRecording|WindowsAroundAStop|StopsDuringCrossfades)\.' &&
        tsan_ctest controls &&
        tsan_ctest quon/runtime &&
        tsan_ctest quon/plugin &&
        # Of the state's tests, the host's save and restore calls meet the audio thread; the file formats do not.
        tsan_ctest state -R '^HostState' &&
        # Of the grid's tests, the processor's side: keys, pages and patterns on the audio thread and the host's
        # rate changes beside LED frames on the grid thread, and when a processor starts the grid thread.
        tsan_ctest grid -R '^Grid(Claim|Dispatch|HeapUse|LedFrame|Page|Pattern)' &&
        # The editor meets the audio thread through published snapshots, engine queries and the pending-controls
        # lock.
        tsan_ctest editor -R '^vorl_editor_thread_tests$'
}
tsan_logs="$(mktemp -d)"
tsan_processor_lane >"$tsan_logs/processor.log" 2>&1 &
processor_lane=$!
tsan_other_lane >"$tsan_logs/others.log" 2>&1 &
other_lane=$!
processor_status=0
other_status=0
wait "$processor_lane" || processor_status=$?
wait "$other_lane" || other_status=$?
cat "$tsan_logs/others.log" "$tsan_logs/processor.log"
rm -rf "$tsan_logs"
[ "$processor_status" = 0 ] && [ "$other_status" = 0 ]
