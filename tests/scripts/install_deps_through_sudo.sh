#!/bin/sh
# scripts/install-deps.sh run by someone other than root, with packages missing and sudo there:
# apt-get must get DEBIAN_FRONTEND=noninteractive although sudo, as it does by default, starts it
# with a new environment; otherwise a package that asks a question stops an unattended install.
#     install_deps_through_sudo.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# Only what the script needs: a dpkg-query for which nothing is installed, a sudo that keeps no
# variable of its caller (sudo's env_reset), an apt-get that notes the front end it was given,
# and a node and npm that do nothing.
mkdir "$work/bin"
for tool in env bash dirname id cat; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nexec env -i PATH="%s" "$@"\n' "$work/bin" >"$work/bin/sudo"
printf '#!/bin/sh\necho "$1 DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}" >>"%s"\n' "$work/apt.log" >"$work/bin/apt-get"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/node"
cp "$work/bin/node" "$work/bin/npm"
chmod 755 "$work/bin/dpkg-query" "$work/bin/sudo" "$work/bin/apt-get" "$work/bin/node" "$work/bin/npm"
touch "$work/apt.log"
chmod 666 "$work/apt.log"

as_user=""
if [ "$(id -u)" -eq 0 ]; then as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"; fi
status=0
$as_user env -i PATH="$work/bin" HOME="$work" "$source_dir/scripts/install-deps.sh" >"$work/out" 2>&1 || status=$?
fail() {
  echo "$1"
  echo "--- its output:"
  cat "$work/out"
  echo "--- apt-get's calls:"
  cat "$work/apt.log"
  exit 1
}
[ "$status" -eq 0 ] || fail "it ended with status $status"
grep -q '^install ' "$work/apt.log" || fail "it did not install"
grep -q '^install DEBIAN_FRONTEND=noninteractive$' "$work/apt.log" || fail "apt-get install ran without DEBIAN_FRONTEND=noninteractive"
echo "apt-get was called: $(cat "$work/apt.log")"
