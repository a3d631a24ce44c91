#!/usr/bin/env bash
# Sets up this Debian 12 machine, builds the standalone app and starts it. Arguments go to the app.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bootstrap
configure_main_build
cmake --build "$build_dir" --target VORL_Standalone -j "$build_jobs"
exec "$build_dir/VORL_artefacts/Release/Standalone/VORL" "$@"
