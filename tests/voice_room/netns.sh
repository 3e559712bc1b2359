#!/bin/sh
# Runs a command in a network namespace of its own in which only loopback exists, with
# 127.0.0.2 added (the WebRTC peer of the tests skips 127.0.0.1).
exec unshare -n sh -c 'ip link set lo up && ip addr add 127.0.0.2/8 dev lo && exec "$@"' netns "$@"
