#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the whole path CI runs
# (.ci/run), whatever the environment says. Warnings are errors, the tests run again built with
# clang under ASan+UBSan, the runtime's tests under TSan, and every fuzz target runs for a few
# seconds.
#
#     scripts/test.sh [--quick]
#
# --quick: the default build and its tests, then the front end's tests; the quicker check while
# developing.
set -euo pipefail
cd "$(dirname "$0")/.."

whole=true
case "${1:-}" in
  "") ;;
  --quick) whole=false ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

./scripts/install-deps.sh

jobs=$(nproc)
preset=ci
if ! $whole; then preset=default; fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
./scripts/skipped-tests.py "build/$preset/Testing/junit.xml"  # ctest shows a skip without its reason
./scripts/test-ui.sh

if $whole; then
  # The sanitizer build uses clang: one build checks that clang takes the code as well (warnings
  # are errors there too) and runs every test under ASan and UBSan. Its function-type check is
  # off: clang 14 cannot emit it for coroutines built with debug information. Its dynamic-type
  # check is off too: the program exports its symbols for WebKit, and JavaScriptCore then calls
  # our instrumented copies of shared library templates on objects of its own, which the check
  # takes for a wrong type.
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --preset asan -j "$jobs"
  ./scripts/skipped-tests.py build/asan/Testing/junit.xml

  # The asynchronous runtime also runs under ThreadSanitizer (its tests only, and only what they
  # need is built: the whole suite would take too long).
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs" --target kelo_runtime_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/runtime/tsan.supp" \
    ./build/tsan/tests/kelo_runtime_tests

  # A short smoke run of every fuzz target; longer runs are ./scripts/fuzz.sh SECONDS.
  FUZZ_JOBS="$jobs" ./scripts/fuzz.sh 3
fi
