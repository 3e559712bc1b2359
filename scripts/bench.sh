#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of CI): the JSON reader against nlohmann-json,
# SHA-1 throughput against coreutils' sha1sum, and server queries against 64 fake servers
# (wall time over the floor of their round trips).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target kelo_benchmarks
exec build/default/bench/kelo_benchmarks "$@"
