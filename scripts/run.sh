#!/usr/bin/env bash
# Installs what is missing, builds the launcher (the program and its page, nothing else) and
# starts it. The tests and benchmarks are built by scripts/test.sh and scripts/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target kelo-launcher

exec build/default/shell/kelo-launcher "$@"
