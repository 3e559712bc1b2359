#!/usr/bin/env bash
# Runs the front end's tests on their own: unit tests, the type-checked build of the single page,
# then the page tests in Debian's Chromium with a fake shell (each step only when those before it
# passed); ends with the skipped tests and their reasons and the line
# "page: N passed, N failed, N skipped" (both kinds of tests), or "page: WHY" when a step ended
# before its results existed (the build failed, say), was stopped by a signal, or failed although
# every case it ran passed (an error thrown after a case ended). They run on the Node that
# ui/tools/with-page-node.sh picks (the system's when it will do).
#
#     scripts/test-ui.sh [RESULTS_FOLDER]    (the JUnit files; default build/page-results)
set -euo pipefail
cd "$(dirname "$0")/.."
results=$(realpath -m "${1:-build/page-results}")
rm -rf "$results"
mkdir -p "$results"
cd ui
node_dir=$(node tools/page-node.mjs)
if [[ -n "$node_dir" ]]; then
  PATH="$node_dir:$PATH"
fi
# Colours only on a terminal: a log (CI sets CI, which the test runners read as "colours on")
# keeps plain text.
[[ -t 1 ]] || export NO_COLOR=1

# stop WHY: a step ended before its results existed; the closing line says so, not counts that
# would read as a pass (test.sh takes WHY from RESULTS_FOLDER/stopped).
stop() {
  echo "$1" >"$results/stopped"
  echo "page: $1"
  exit 1
}

# stop_if_signalled WHAT STATUS: stops when STATUS is that of a program a signal ended.
stop_if_signalled() {
  if (($2 > 128)); then stop "$1 stopped by SIG$(kill -l $(($2 - 128)))"; fi
}

# stop_if_all_passed WHAT STATUS FILE [AFTER]: a runner that failed although every case in its
# file passed failed outside them; its counts alone would read as a pass.
stop_if_all_passed() {
  if (($2 != 0)) && ../scripts/test-results.py page "$3" >/dev/null; then
    stop "$1 ended with status $2 although every case passed (above)${4:-}"
  fi
}

status=0
files=("$results/unit.xml")
npm run --silent test:unit -- --reporter=default --reporter=junit --outputFile.junit="$results/unit.xml" || status=$?
stop_if_signalled "the unit tests" "$status"
[[ -f "$results/unit.xml" ]] || stop "the unit tests stopped before their results (above)"
stop_if_all_passed "the unit tests" "$status" "$results/unit.xml" "; the build and the page tests did not run"
if ((status == 0)); then
  npm run --silent build || status=$?
  stop_if_signalled "the build" "$status"
  ((status == 0)) || stop "the build failed"
  files+=("$results/page.xml")
  # npm's test:page, with a JUnit report beside the usual one
  node --test --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$results/page.xml" e2e/*.test.mjs || status=$?
  stop_if_signalled "the page tests" "$status"
  [[ -s "$results/page.xml" ]] || stop "the page tests stopped before their results (above)"
  stop_if_all_passed "the page tests" "$status" "$results/page.xml"
fi
../scripts/test-results.py page "${files[@]}" || status=1
exit "$status"
