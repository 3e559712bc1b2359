#!/usr/bin/env bash
# Builds the page and runs its unit tests from a fresh copy of this tree as a stock Debian 12
# would, whose only Node and npm are Debian's own (Node 18): the README's first steps
# (scripts/install-deps.sh, configuring the default preset, building the page) and then the unit
# tests, each with the Node that the page's build and tests pick there; then, where the ci build
# has built it, the test that runs the independent A2S client on the system's Node.
#
# The machine's own Node is left as it is: Debian's nodejs, npm and whatever they need that is not
# installed here (what apt would install) are downloaded from the Debian archive and unpacked into
# build/debian-node/root, and only this script's private mount namespace lays them over /usr.
# Needs root (the mount namespace) and the Debian archive and the npm registry.
#
#     scripts/test-debian-node.sh
#
# Ends with "debian-node: N passed, N failed, N skipped", or says which step failed.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
work=$repo/build/debian-node
root=$work/root

fail() {
  echo "debian-node: $*" >&2
  exit 1
}

if [[ "${1:-}" != --inside ]]; then
  [[ $(id -u) -eq 0 ]] || fail "needs root for its mount namespace (run it as root)"
  mkdir -p "$work/debs"

  # Sets `plan` to what apt would install here for Debian's nodejs and npm (NAME=VERSION a line)
  # and downloads those not downloaded yet. Debian's Node is taken by the version of its
  # libnode, which only Debian's nodejs uses, so that a nodejs from another source on this
  # machine is not taken for it.
  plan_and_download() {
    local version p name v wanted=()
    version=$(apt-cache policy libnode108 2>/dev/null | awk '/Candidate:/ {print $2}')
    [[ -n "$version" && "$version" != "(none)" ]] || return 1
    plan=$(apt-get -s install -q --no-install-recommends --allow-downgrades "nodejs=$version" npm |
      awk '/^Inst / {v = ($3 ~ /^\[/) ? $4 : $3; sub(/^\(/, "", v); print $2 "=" v}' | sort) || return 1
    for p in $plan; do
      name=${p%%=*} v=${p#*=}
      compgen -G "$work/debs/${name}_${v//:/%3a}_*.deb" >/dev/null || wanted+=("$p")
    done
    if ((${#wanted[@]})); then
      echo "debian-node: downloading ${#wanted[@]} Debian packages"
      (cd "$work/debs" && apt-get download -q -o APT::Sandbox::User=root "${wanted[@]}" >/dev/null) || return 1
    fi
  }
  # Package lists that are missing, or older than the archive, are read anew once.
  plan_and_download || { apt-get update -q >/dev/null && plan_and_download; } ||
    fail "Debian's nodejs and npm cannot be downloaded (is this Debian 12?)"
  [[ -n "$plan" ]] || echo "debian-node: Debian's nodejs and npm are this machine's own"
  if [[ "$(cat "$root/.plan" 2>/dev/null)" != "$plan" ]]; then
    rm -rf "$root"
    mkdir -p "$root"
    for p in $plan; do
      name=${p%%=*} v=${p#*=}
      dpkg -x "$(compgen -G "$work/debs/${name}_${v//:/%3a}_*.deb" | head -1)" "$root"
    done
    echo "$plan" >"$root/.plan"
  fi
  exec unshare --mount --propagation private "$repo/scripts/test-debian-node.sh" --inside
fi

# In the private mount namespace: Debian's packages over /usr, and the npm installed under
# /usr/lib/node_modules by another source (a stock Debian has none there) out of sight.
if [[ -d "$root/usr" ]]; then
  mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr
fi
if [[ -d /usr/lib/node_modules ]]; then
  mount -t tmpfs tmpfs /usr/lib/node_modules
fi
hash -r
node_version=$(node --version) || fail "no node runs"
npm_version=$(npm --version 2>/dev/null) || fail "no npm runs"
[[ "$node_version" == v18.* ]] || fail "node is $node_version ($(command -v node)), not Debian 12's Node 18"
echo "debian-node: node $node_version ($(command -v node)), npm $npm_version ($(command -v npm))"

results=$work/unit.xml
rm -f "$results" "$work/gamedig.xml"

# A fresh copy of the tree: the files a clone of it would have, changes not yet committed too.
tree=$work/tree
rm -rf "$tree"
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$tree"
cd "$tree"

./scripts/install-deps.sh || fail "scripts/install-deps.sh failed"
cmake --preset default >/dev/null || fail "the default preset does not configure"
cmake --build --preset default --target kelo_page_data || fail "the page does not build"

status=0
(cd ui && NO_COLOR=1 ./tools/with-page-node.sh npm run --silent test:unit -- \
  --reporter=default --reporter=junit --outputFile.junit="$results") || status=$?
files=("$results")
# The tests' independent A2S client (gamedig) runs on the system's Node: its test too, where the
# ci build has built it (the whole path has by now).
platform_tests=$repo/build/ci/tests/kelo_platform_tests
if [[ -x "$platform_tests" ]]; then
  "$platform_tests" --gtest_filter='GamedigAgreement.*' --gtest_output="xml:$work/gamedig.xml" || status=$?
  files+=("$work/gamedig.xml")
fi
"$repo/scripts/test-results.py" debian-node "${files[@]}" || status=1
if ((status == 0)); then
  rm -rf "$tree"
fi
exit "$status"
