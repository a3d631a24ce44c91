#!/usr/bin/env bash
# Fails, naming the lines, when a tracked C++ file differs from what the repository's .clang-format makes of it.
# To reformat instead: git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Everything third-party (JUCE, Lua) lives in the untracked dependency cache; nothing tracked is generated.
git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror
