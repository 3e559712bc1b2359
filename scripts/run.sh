#!/usr/bin/env bash
# Installs what is missing, builds the launcher and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

if [[ -x build/default/shell/kelo-launcher ]]; then
  exec build/default/shell/kelo-launcher "$@"
fi
cat <<'MSG'
The launcher's window is not built yet: so far the project holds its document, signature
and local-state libraries and their tests. Run ./scripts/test.sh to build and check them,
or build/default/bench/kelo_benchmarks to time the JSON reader and the SHA-1 digest.
MSG
