#!/usr/bin/env bash
# Runs the front end's tests on their own: unit tests, the type-checked build of
# the single page, then the page tests in Debian's Chromium with a fake shell.
set -euo pipefail
cd "$(dirname "$0")/../ui"
npm run --silent test:unit
npm run --silent build
npm run --silent test:page
