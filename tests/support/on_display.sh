#!/usr/bin/env bash
# Runs a command on a virtual display of its own, inside a private session bus:
#
#     on_display.sh [-s "XVFB ARGS"] COMMAND [ARGS...]
#
# When no X server can be started here, prints why and exits 77, which the tests' runner counts
# as skipped. Any other status is the command's own.
set -uo pipefail
screen="-screen 0 1920x1080x24"
if [[ "${1:-}" == "-s" ]]; then screen="$2"; shift 2; fi

skip() { echo "SKIPPED: no X server could be started: $*"; exit 77; }
for tool in xvfb-run Xvfb xauth dbus-run-session; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
if ! err=$(xvfb-run -a -s "$screen" true 2>&1); then
  skip "Xvfb $screen did not start${err:+: $err}"
fi

exec xvfb-run -a -s "$screen" dbus-run-session -- "$@"
