#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the whole path CI runs
# (CI runs it in a fresh stock Debian 12 root: scripts/test-stock-debian.sh), whatever the
# environment says. Warnings are errors, the page is built and tested, the tests run again built
# with clang under ASan+UBSan, the runtime's and voice's tests under TSan, and every fuzz target
# runs for a few seconds. It stops at the first stage that fails, and ends with the skipped tests
# and their reasons, the failed tests, and one line per stage, "STAGE: N passed, N failed,
# N skipped" (or why the stage stopped before its tests could be counted: its build failed, a
# signal stopped a step or the run). Stopped by a signal (Ctrl-C, TERM), it ends with 128+N.
#
#     scripts/test.sh [--quick]
#
# --quick: the default build and its tests, then the front end's tests; the quicker check while
# developing. The builds, the tests and the fuzz targets' build take CMAKE_BUILD_PARALLEL_LEVEL
# jobs when it is set, else one per core.
set -euo pipefail
cd "$(dirname "$0")/.."

whole=true
case "${1:-}" in
  "") ;;
  --quick) whole=false ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
preset=ci
stages=(ci page asan tsan fuzz)
if ! $whole; then
  preset=default
  stages=(default page)
fi

# Each stage leaves its closing line in $results/STAGE.line and its skipped and failed tests in
# STAGE.tests; the end repeats them all, so that a long log ends on what ran and what failed.
results=build/stages
rm -rf "$results"
mkdir -p "$results"

stage=""       # the stage running
signalled=""   # the signal that stopped the run, if one did

finish() {
  local status=$?
  trap - HUP INT TERM
  if [[ -n "$signalled" && -n "$stage" && ! -f "$results/$stage.line" ]]; then
    echo "$stage: the run stopped by SIG$signalled" >"$results/$stage.line"
  fi
  echo
  echo "The stages (asan: ASan+UBSan; tsan: ThreadSanitizer):"
  for stage in "${stages[@]}"; do
    if [[ -s "$results/$stage.tests" ]]; then cat "$results/$stage.tests"; fi
  done
  for stage in "${stages[@]}"; do
    if [[ -f "$results/$stage.line" ]]; then
      cat "$results/$stage.line"
    elif [[ -n "$signalled" ]]; then
      echo "$stage: not run (the run stopped)"
    else
      echo "$stage: not run (an earlier stage failed)"
    fi
  done
  exit "$status"
}
trap finish EXIT
# Stopped from outside (Ctrl-C, a CI wrapper's TERM), the run says so rather than counting what a
# stage left half done. Bash runs the trap once the step in the foreground has ended: on Ctrl-C
# that step had the signal too.
for signal in HUP INT TERM; do
  trap 'signalled='"$signal"'; exit $((128 + $(kill -l '"$signal"')))' "$signal"
done

# count STAGE STATUS JUNIT_FILE...: the stage's counts (printed unless COUNT_QUIET is set, when
# the stage printed them itself); fails when STATUS is not 0 or a test failed.
count() {
  local stage=$1 status=$2 out
  shift 2
  out=$(./scripts/test-results.py "$stage" "$@") || status=1
  [[ -n "${COUNT_QUIET:-}" ]] || printf '%s\n' "$out"
  printf '%s\n' "$out" | head -n -1 >"$results/$stage.tests"
  printf '%s\n' "$out" | tail -n 1 >"$results/$stage.line"
  return "$status"
}

# stopped STAGE STATUS WHAT WHY: the stage ended, with STATUS, before its tests could be counted:
# WHY, or that a signal stopped WHAT when STATUS says one did (128+N). Returns STATUS.
stopped() {
  local why=${4:-}
  if (($2 > 128)); then why="$3 stopped by SIG$(kill -l $(($2 - 128)))"; fi
  echo "$1: $why" | tee "$results/$1.line"
  return "$2"
}

# build STAGE: builds the stage's preset, or stops the stage.
build() {
  local status=0
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" || status=$?
  if ((status != 0)); then stopped "$1" "$status" "the build" "the build failed"; fi
}

# run_ctest STAGE [ENV...]: runs the tests of the stage's preset and counts them. ctest writes
# its file only once every test ran, so the file a previous run left goes first: a ctest that
# ended early then reads as no results, never as the previous run's.
run_ctest() {
  local stage=$1 status=0
  shift
  rm -f "build/$stage/Testing/junit.xml"
  env "$@" ctest --preset "$stage" -j "$jobs" || status=$?
  if ((status > 128)); then stopped "$stage" "$status" "the tests"; fi
  count "$stage" "$status" "build/$stage/Testing/junit.xml"
}

./scripts/install-deps.sh

stage=$preset
build "$preset"
run_ctest "$preset"

stage=page
status=0
./scripts/test-ui.sh "$results/page" || status=$?
if [[ -f "$results/page/stopped" ]]; then
  echo "page: $(cat "$results/page/stopped")" >"$results/page.line"
  exit 1
fi
# Ended by a signal before it could say why (KILL), after the unit tests perhaps: their counts
# alone would read as a pass.
if ((status > 128)); then stopped page "$status" "the front end's tests"; fi
page_results=("$results/page/unit.xml")
# The page tests run only once the unit tests and the build passed.
if [[ -f "$results/page/page.xml" ]]; then page_results+=("$results/page/page.xml"); fi
COUNT_QUIET=1 count page "$status" "${page_results[@]}"

if $whole; then
  # The sanitizer build uses clang: one build checks that clang takes the code as well (warnings
  # are errors there too) and runs every test under ASan and UBSan. Its function-type check is
  # off: clang 14 cannot emit it for coroutines built with debug information. Its dynamic-type
  # check is off too: the program exports its symbols for WebKit, and JavaScriptCore then calls
  # our instrumented copies of shared library templates on objects of its own, which the check
  # takes for a wrong type.
  stage=asan
  build asan
  run_ctest asan ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1

  # The asynchronous runtime and voice (audio threads, the room client) also run under
  # ThreadSanitizer: their tests only, and only what they need is built (the whole suite would
  # take too long). Any report fails the stage. Voice's tests take the runtime's suppressions and
  # their own (tests/voice/tsan.supp); the room's tests run in their network namespace, as ctest
  # runs them.
  stage=tsan
  build tsan
  tsan_options="halt_on_error=1 second_deadlock_stack=1"
  tsan_results=$PWD/build/tsan/results
  rm -rf "$tsan_results"
  status=0
  TSAN_OPTIONS="$tsan_options suppressions=$PWD/tests/runtime/tsan.supp" ./build/tsan/tests/kelo_runtime_tests \
    --gtest_output="xml:$tsan_results/runtime.xml" || status=$?
  voice_suppressions="$PWD/build/tsan/voice.supp"
  cat tests/runtime/tsan.supp tests/voice/tsan.supp >"$voice_suppressions"
  TSAN_OPTIONS="$tsan_options suppressions=$voice_suppressions" ./build/tsan/tests/kelo_voice_tests \
    --gtest_output="xml:$tsan_results/voice.xml" || status=$?
  (cd tests/voice_room &&
    env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u all_proxy -u no_proxy -u NO_PROXY \
      TSAN_OPTIONS="$tsan_options suppressions=$voice_suppressions" \
      ./netns.sh ../../build/tsan/tests/kelo_voice_room_tests --gtest_output="xml:$tsan_results/voice_room.xml") || status=$?
  count tsan "$status" "$tsan_results"/{runtime,voice,voice_room}.xml

  # A short smoke run of every fuzz target; longer runs are ./scripts/fuzz.sh SECONDS. It stops
  # at the first target with a finding; each target it starts says "fuzz: NAME for Ns".
  stage=fuzz
  status=0
  FUZZ_JOBS="$jobs" ./scripts/fuzz.sh 3 | tee "$results/fuzz.log" || status=$?
  started=$(grep -cE '^fuzz: [^ ]+ for [0-9]+s' "$results/fuzz.log" || true)
  if ((status > 128 || (status != 0 && started == 0))); then
    stopped fuzz "$status" "the fuzz runs" "the build failed"
  fi
  failed=0
  if ((status != 0)); then failed=1; fi
  echo "fuzz: $((started - failed)) passed, $failed failed, 0 skipped" | tee "$results/fuzz.line"
  exit "$status"
fi
