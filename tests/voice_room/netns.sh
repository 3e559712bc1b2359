#!/bin/sh
# Runs a command in a network namespace of its own in which only loopback exists, with
# 127.0.0.2 added (the WebRTC peer of the tests skips 127.0.0.1). Root makes it directly; anyone
# else makes it inside a user namespace of their own, in which they are root (mapped to
# themselves outside). Where no namespace may be made (a container without the right), the
# command runs as it is with KELO_NO_NETNS set, so the tests that need the namespace skip and say
# why instead of failing to start at all.
setup='ip link set lo up && ip addr add 127.0.0.2/8 dev lo'
for new in "unshare -n" "unshare -rn"; do
  if $new sh -c "$setup" 2>/dev/null; then
    exec $new sh -c "$setup"' && exec "$@"' netns "$@"
  fi
done
KELO_NO_NETNS=1 exec "$@"
