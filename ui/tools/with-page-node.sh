#!/bin/sh
# Runs a command with a Node that the page's tools run on first on PATH: the system's when it will
# do, else the one tools/page-node.mjs brings (installing it first if needed).
#     tools/with-page-node.sh COMMAND [ARGUMENT...]
set -e
dir=$(node "$(dirname "$0")/page-node.mjs")
if [ -n "$dir" ]; then
  PATH="$dir:$PATH"
  export PATH
fi
exec "$@"
