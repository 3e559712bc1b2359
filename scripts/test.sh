#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the whole path CI runs
# (.ci/run), whatever the environment says. Warnings are errors, the tests run again built with
# clang under ASan+UBSan, the runtime's and voice's tests under TSan, and every fuzz target runs for a few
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

  # The asynchronous runtime and voice (audio threads, the room client) also run under
  # ThreadSanitizer: their tests only, and only what they need is built (the whole suite would
  # take too long). Any report fails the stage. Voice's tests take the runtime's suppressions and
  # their own (tests/voice/tsan.supp); the room's tests run in their network namespace, as ctest
  # runs them.
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs"
  tsan_options="halt_on_error=1 second_deadlock_stack=1"
  TSAN_OPTIONS="$tsan_options suppressions=$PWD/tests/runtime/tsan.supp" ./build/tsan/tests/kelo_runtime_tests
  voice_suppressions="$PWD/build/tsan/voice.supp"
  cat tests/runtime/tsan.supp tests/voice/tsan.supp >"$voice_suppressions"
  TSAN_OPTIONS="$tsan_options suppressions=$voice_suppressions" ./build/tsan/tests/kelo_voice_tests
  (cd tests/voice_room &&
    env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u all_proxy -u no_proxy -u NO_PROXY \
      TSAN_OPTIONS="$tsan_options suppressions=$voice_suppressions" \
      ./netns.sh ../../build/tsan/tests/kelo_voice_room_tests)

  # A short smoke run of every fuzz target; longer runs are ./scripts/fuzz.sh SECONDS.
  FUZZ_JOBS="$jobs" ./scripts/fuzz.sh 3
fi
