#!/usr/bin/env bash
# Runs the front end's tests on their own: unit tests, the type-checked build of the single page,
# then the page tests in Debian's Chromium with a fake shell (each step only when those before it
# passed); ends with the skipped tests and their reasons and the line
# "page: N passed, N failed, N skipped" (both kinds of tests), or "page: WHY" when a step ended
# before its results existed (the build failed, say). They run on the Node that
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

status=0
files=("$results/unit.xml")
npm run --silent test:unit -- --reporter=default --reporter=junit --outputFile.junit="$results/unit.xml" || status=$?
[[ -f "$results/unit.xml" ]] || stop "the unit tests stopped before their results (above)"
if ((status == 0)); then
  npm run --silent build || stop "the build failed"
  files+=("$results/page.xml")
  # npm's test:page, with a JUnit report beside the usual one
  node --test --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$results/page.xml" e2e/*.test.mjs || status=$?
  [[ -s "$results/page.xml" ]] || stop "the page tests stopped before their results (above)"
fi
../scripts/test-results.py page "${files[@]}" || status=1
exit "$status"
