#!/bin/sh
# scripts/test-ui.sh whose page build, or one of whose runners, stops before its results exist,
# is stopped by a signal, or fails although every case it ran passed (an error after a case
# ended): the closing line must say which step stopped and the status must be a failure, never
# counts that read as a pass. Run on a copy of the scripts with an npm and a node test runner that only pretend.
#     test_ui_stops.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/tree/ui/tools" "$work/bin"
cp "$source_dir/scripts/test-ui.sh" "$source_dir/scripts/test-results.py" "$work/tree/scripts/"
cp "$source_dir/ui/tools/page-node.mjs" "$work/tree/ui/tools/"
echo '{"name": "ui"}' >"$work/tree/ui/package.json"
touch "$work/tree/ui/a.test.mjs"
mkdir -p "$work/tree/ui/e2e" && touch "$work/tree/ui/e2e/a.test.mjs"

# npm: the unit tests pass (one case, its JUnit file written) unless FAIL_AT is "unit", which
# stops them before any file, or "unit_after", which fails after writing it; the build fails
# when FAIL_AT is "build" and is stopped by a signal when it is "build_signal".
cat >"$work/bin/npm" <<'NPM'
#!/bin/sh
case "$*" in
  *test:unit*)
    [ "$FAIL_AT" = unit ] && exit 1
    for a in "$@"; do case "$a" in --outputFile.junit=*) out=${a#--outputFile.junit=} ;; esac; done
    printf '<testsuites><testsuite name="u"><testcase name="a" classname="u"/></testsuite></testsuites>\n' >"$out"
    [ "$FAIL_AT" = unit_after ] && exit 1 ;;
  *build*)
    [ "$FAIL_AT" = build ] && exit 1
    [ "$FAIL_AT" = build_signal ] && kill -TERM $$ ;;
esac
exit 0
NPM
# node: the real one for the scripts it runs, a test runner that stops before its report when
# FAIL_AT is "page" and fails after writing it when FAIL_AT is "page_after".
real_node=$(command -v node)
cat >"$work/bin/node" <<NODE
#!/bin/sh
if [ "\$1" = --test ]; then
  [ "\$FAIL_AT" = page ] && exit 1
  for a in "\$@"; do case "\$a" in --test-reporter-destination=*.xml) out=\${a#--test-reporter-destination=} ;; esac; done
  printf '<testsuites><testcase name="p" classname="test"/></testsuites>\n' >"\$out"
  [ "\$FAIL_AT" = page_after ] && exit 1
  exit 0
fi
exec "$real_node" "\$@"
NODE
chmod 755 "$work/bin/npm" "$work/bin/node"

failed=0
for case in "build:page: the build failed" "unit:page: the unit tests stopped before their results (above)" \
    "page:page: the page tests stopped before their results (above)" "none:page: 2 passed, 0 failed, 0 skipped" \
    "unit_after:page: the unit tests ended with status 1 although every case passed (above); the build and the page tests did not run" \
    "build_signal:page: the build stopped by SIGTERM" \
    "page_after:page: the page tests ended with status 1 although every case passed (above)"; do
  fail_at=${case%%:*}
  want=${case#*:}
  status=0
  out=$(cd "$work/tree" && FAIL_AT=$fail_at PATH="$work/bin:$PATH" ./scripts/test-ui.sh "$work/results" 2>&1) || status=$?
  last=$(printf '%s\n' "$out" | tail -n 1)
  want_status=1
  [ "$fail_at" = none ] && want_status=0
  if [ "$last" != "$want" ] || { [ "$status" -ne 0 ] && [ "$want_status" -eq 0 ]; } || { [ "$status" -eq 0 ] && [ "$want_status" -ne 0 ]; }; then
    echo "stopping at $fail_at: ended with \"$last\" and status $status, wanted \"$want\" and status $want_status"
    echo "--- its output:"
    printf '%s\n' "$out"
    failed=1
  else
    echo "stopping at $fail_at: \"$last\", status $status"
  fi
  if [ "$fail_at" = build ] && [ "$(cat "$work/results/stopped" 2>/dev/null)" != "the build failed" ]; then
    echo "stopping at build: the results folder does not say why the stage stopped"
    failed=1
  fi
done
exit "$failed"
