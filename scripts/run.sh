#!/usr/bin/env bash
# Installs what is missing, builds the launcher (the program and its page, nothing else) and
# starts it. The tests and benchmarks are built by scripts/test.sh and scripts/bench.sh. The
# build takes CMAKE_BUILD_PARALLEL_LEVEL jobs when it is set (CMake's own variable), else one per
# core.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset default >/dev/null
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" cmake --build --preset default --target kelo-launcher

exec build/default/shell/kelo-launcher "$@"
