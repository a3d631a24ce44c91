#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each of them. Arguments go to every benchmark program
# (for example --benchmark_filter=ProcessBlock).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bootstrap
configure_main_build
cmake --build "$build_dir" --target vorl_benchmarks -j "$build_jobs"
for benchmark in "$build_dir"/bench/vorl_*_bench; do
    [ -x "$benchmark" ] || continue
    echo "== $(basename "$benchmark")"
    case "$benchmark" in
        *editor_bench) xvfb-run -a -s "-screen 0 3840x2160x24 -noreset" "$benchmark" "$@" ;; # components need a display
        *) "$benchmark" "$@" ;;
    esac
done
