#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of CI): the JSON reader (value tree and records) beside
# RapidJSON with UTF-8 checking and full precision, Boost.JSON and nlohmann-json, freeing
# included (goal: ahead of RapidJSON, at least 0.8x Boost.JSON; run pinned: taskset -c 5),
# SHA-1 throughput against coreutils' sha1sum, server queries against 64 fake servers
# (wall time over the floor of their round trips), and one snapshot publication (build, compare,
# compact text; goal <= 1 ms) beside nlohmann-json's dump of the same value, reading a 4 MiB
# KeyValues document beside python3-vdf, and the game version search over a 64 MiB executable
# beside `grep -c` of the same key (goal: ratio >= 0.5), and the mod file check over a generated
# 2 GiB mod beside `openssl dgst -sha1` and `cat` of the same files (goal: ratio >= 1.0), and the
# voice capture and 8-member mix paths per second of audio beside memcpy of the same audio
# (goal: under 1 % of one core each).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target kelo_benchmarks
# The map stage's frame times in Chromium (soft tier, 10 s) beside a blank page's.
# On the Node the page's tools run on (ui/tools/with-page-node.sh), as the page's build and tests.
(cd ui && tools/with-page-node.sh sh -c 'npm run --silent build >/dev/null && node bench/stage-frames.mjs')
# The same stage in the launcher's own window on a virtual display: the probe run in the soft tier,
# and 10 s of its frames beside a blank page's in the same window.
cmake --build --preset default -j "$(nproc)" --target kelo_page_fixture kelo_blank_fixture
tests/support/on_display.sh python3 scripts/bench_window_frames.py build/default/tests/kelo_page_fixture \
  build/default/tests/kelo_blank_fixture 10 || echo "window frames: not measured"
# The launcher's window from start to its first painted frame beside a bare WebKitGTK window
# loading the same document (goal: ratio <= 1.3), and the launcher process's resident memory
# after 30 s at rest (goal: <= 40 MB).
cmake --build --preset default -j "$(nproc)" --target kelo_page_fixture kelo_bare_webview kelo-launcher
page_html=build/default/shell/ui/index.html
[[ -f "$page_html" ]] || page_html=shell/placeholder.html
tests/support/on_display.sh python3 scripts/bench_window_start.py build/default/tests/kelo_page_fixture \
  build/default/tests/kelo_bare_webview "$page_html" build/default/shell/kelo-launcher || echo "window start: goal missed"
# The home screen at rest in the launcher's window beside a reference canvas page (a picture and a
# grain tile 24 times a second) in a bare WebKitGTK window with the same acceleration policy:
# CPU of the process tree (goal: ratio <= 1.0), the stage's frame intervals (goal: median <= 42 ms,
# p95 <= 50 ms), the web process's memory (goal: ratio <= 1.3), the tree while the launcher rests
# (goal: <= 1 % of one core), and the tier and renderer chosen.
tests/support/on_display.sh python3 scripts/bench_window_rest.py build/default/tests/kelo_page_fixture \
  build/default/tests/kelo_bare_webview scripts/bench_rest_reference.html 30 || echo "home at rest: not measured"
# The coordinator idle for 60 s under the headless driver with 64 servers answered by fake A2S
# servers, beside a plain sleep (goals: <= 40 MB resident, <= 0.5 % of one core).
cmake --build --preset default -j "$(nproc)" --target kelo_driver
python3 scripts/bench_idle.py build/default/tests/kelo_driver 60 || echo "coordinator idle: goal missed"
exec build/default/bench/kelo_benchmarks "$@"
