#!/bin/sh
# scripts/test.sh's closing lines on runs that go wrong: a failed test is named at the end, a
# step that a signal stopped (or test.sh itself, stopped by Ctrl-C or TERM) says so and the run
# ends with 128+N, a ctest that wrote no results is never summarised from the previous run's, and
# CMAKE_BUILD_PARALLEL_LEVEL sets the test jobs. Run on a copy of test.sh and test-results.py
# with stand-ins for the programs and scripts they start.
#     test_sh_closing_lines.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/passing.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="1" failures="0" hostname="" time="0"><testcase name="Json.Reads" classname="Json.Reads" status="run"/></testsuite>
EOF
cat >"$work/failing.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="1" failures="1" hostname="" time="0"><testcase name="Json.Parses" classname="Json.Parses" status="fail"><failure message=""/></testcase></testsuite>
EOF
# What a run before this one left: five passed tests, which must never stand for this run's.
cat >"$work/stale.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="5" failures="0" hostname="" time="0">
<testcase name="a" status="run"/><testcase name="b" status="run"/><testcase name="c" status="run"/>
<testcase name="d" status="run"/><testcase name="e" status="run"/></testsuite>
EOF

# A fresh tree: the scripts under test, and stand-ins that do what SCENARIO says.
make_tree() {
  rm -rf "${work:?}/tree" "${work:?}/bin" "${work:?}/calls"
  mkdir -p "$work/tree/scripts" "$work/tree/tests/runtime" "$work/tree/tests/voice" \
    "$work/tree/tests/voice_room" "$work/tree/build/tsan/tests" "$work/bin"
  cp "$source_dir/scripts/test.sh" "$source_dir/scripts/test-results.py" "$work/tree/scripts/"
  touch "$work/tree/tests/runtime/tsan.supp" "$work/tree/tests/voice/tsan.supp"
  for preset in default ci asan; do
    mkdir -p "$work/tree/build/$preset/Testing"
    cp "$work/stale.xml" "$work/tree/build/$preset/Testing/junit.xml"
  done
  printf '#!/bin/sh\necho 8\n' >"$work/bin/nproc"
  printf '#!/bin/sh\nexit 0\n' >"$work/tree/scripts/install-deps.sh"
  printf '#!/bin/sh\nexec "$@"\n' >"$work/tree/tests/voice_room/netns.sh"
  cat >"$work/bin/cmake" <<'EOF'
#!/bin/sh
if [ "$1" = --build ]; then
  [ "$SCENARIO" = build_failed ] && exit 1
  [ "$SCENARIO" = build_stopped ] && kill -TERM $$
fi
exit 0
EOF
  # ctest --preset PRESET -j N
  cat >"$work/bin/ctest" <<'EOF'
#!/bin/sh
echo "ctest $*" >>"$CALLS"
case "$SCENARIO" in
  ctest_killed) kill -KILL $$ ;;
  ctest_error) echo "ctest: no tests" >&2; exit 1 ;;
  run_terminated) kill -TERM "$PPID" ;;  # test.sh alone, as a CI wrapper may; this run goes on
  ctrl_c) kill -INT 0 ;;  # the whole process group, as a terminal's Ctrl-C does
esac
if [ "$SCENARIO" = test_failed ]; then
  cp "$XML/failing.xml" "build/$2/Testing/junit.xml"
  exit 8
fi
cp "$XML/passing.xml" "build/$2/Testing/junit.xml"
EOF
  cat >"$work/tree/scripts/test-ui.sh" <<'EOF'
#!/bin/sh
mkdir -p "$1"
cp "$XML/passing.xml" "$1/unit.xml"
[ "$SCENARIO" = page_killed ] && kill -KILL $$
cp "$XML/passing.xml" "$1/page.xml"
exit 0
EOF
  cat >"$work/tree/scripts/fuzz.sh" <<'EOF'
#!/bin/sh
echo "FUZZ_JOBS=$FUZZ_JOBS" >>"$CALLS"
echo "fuzz: target for 3s"
EOF
  # The ThreadSanitizer stage's test programs write GoogleTest's file where they are told.
  cat >"$work/tree/build/tsan/tests/kelo_runtime_tests" <<'EOF'
#!/bin/sh
out=${1#--gtest_output=xml:}
mkdir -p "$(dirname "$out")"
printf '<testsuites><testsuite name="S"><testcase name="t" classname="S" result="completed"/></testsuite></testsuites>\n' >"$out"
EOF
  cp "$work/tree/build/tsan/tests/kelo_runtime_tests" "$work/tree/build/tsan/tests/kelo_voice_tests"
  cp "$work/tree/build/tsan/tests/kelo_runtime_tests" "$work/tree/build/tsan/tests/kelo_voice_room_tests"
  chmod 755 "$work/bin/"* "$work/tree/scripts/"* "$work/tree/build/tsan/tests/"* "$work/tree/tests/voice_room/netns.sh"
}

failed=0
# check SCENARIO ARGS JOBS_LEVEL STATUS LINE...: test.sh ARGS (with CMAKE_BUILD_PARALLEL_LEVEL set
# to JOBS_LEVEL unless it is empty) ends with STATUS, and each LINE is in its closing lines, which
# follow "The stages" (a line starting with "calls:" is one the stand-ins must have recorded).
check() {
  scenario=$1 args=$2 level=$3 want_status=$4
  shift 4
  make_tree
  status=0
  # Its own session, so that the Ctrl-C stand-in reaches test.sh's process group only.
  out=$(cd "$work/tree" && export SCENARIO="$scenario" CALLS="$work/calls" XML="$work" PATH="$work/bin:$PATH" &&
    if [ -n "$level" ]; then export CMAKE_BUILD_PARALLEL_LEVEL="$level"; else unset CMAKE_BUILD_PARALLEL_LEVEL; fi &&
    setsid ./scripts/test.sh ${args:+"$args"} 2>&1) || status=$?
  closing=$(printf '%s\n' "$out" | sed -n '/^The stages/,$p')
  wrong=""
  [ "$status" -eq "$want_status" ] || wrong="status $status, wanted $want_status"
  for line in "$@"; do
    case "$line" in
      calls:*) grep -qxF "${line#calls:}" "$work/calls" 2>/dev/null || wrong="$wrong; no call \"${line#calls:}\"" ;;
      *) printf '%s\n' "$closing" | grep -qxF -- "$line" || wrong="$wrong; no line \"$line\"" ;;
    esac
  done
  if [ -n "$wrong" ]; then
    echo "$scenario: $wrong"
    echo "--- its output:"
    printf '%s\n' "$out"
    [ -f "$work/calls" ] && { echo "--- its calls:"; cat "$work/calls"; }
    failed=1
  else
    echo "$scenario: status $status, $(printf '%s\n' "$closing" | tail -n 1)"
  fi
}

check all_passed "" 2 0 "ci: 1 passed, 0 failed, 0 skipped" "page: 2 passed, 0 failed, 0 skipped" \
  "asan: 1 passed, 0 failed, 0 skipped" "tsan: 3 passed, 0 failed, 0 skipped" "fuzz: 1 passed, 0 failed, 0 skipped" \
  "calls:ctest --preset ci -j 2" "calls:ctest --preset asan -j 2" "calls:FUZZ_JOBS=2"
check quick_passed --quick "" 0 "default: 1 passed, 0 failed, 0 skipped" "calls:ctest --preset default -j 8"
check test_failed --quick "" 1 "default: failed (1):" "  Json.Parses" "default: 0 passed, 1 failed, 0 skipped" \
  "page: not run (an earlier stage failed)"
check ctest_killed --quick "" 137 "default: the tests stopped by SIGKILL"
check ctest_error --quick "" 1 "default: 0 passed, 1 failed, 0 skipped"
check build_failed --quick "" 1 "default: the build failed"
check build_stopped --quick "" 143 "default: the build stopped by SIGTERM"
check page_killed --quick "" 137 "default: 1 passed, 0 failed, 0 skipped" "page: the front end's tests stopped by SIGKILL"
check run_terminated --quick "" 143 "default: the run stopped by SIGTERM" "page: not run (the run stopped)"
check ctrl_c --quick "" 130 "default: the run stopped by SIGINT" "page: not run (the run stopped)"
exit "$failed"
