#!/bin/sh
# scripts/install-deps.sh run by someone other than root on a system without sudo, with packages
# missing: it must stop before trying anything, name the missing packages and say what to run as
# root, rather than end on "sudo: command not found".
#     install_deps_without_sudo.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# A PATH with only what the script needs up to the install, and a dpkg-query for which nothing
# is installed; no sudo, no npm.
mkdir "$work/bin"
for tool in env bash dirname id; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
chmod 755 "$work/bin/dpkg-query"

as_user=""
if [ "$(id -u)" -eq 0 ]; then as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"; fi
status=0
$as_user env -i PATH="$work/bin" HOME="$work" "$source_dir/scripts/install-deps.sh" >"$work/out" 2>&1 || status=$?
out=$(cat "$work/out")
fail() {
  echo "$1"
  echo "--- its output:"
  echo "$out"
  exit 1
}
[ "$status" -ne 0 ] || fail "it ended with status 0 without installing anything"
case "$out" in *"not found"*) fail "it tried a program that is not there" ;; esac
case "$out" in *"su -c 'apt-get update && apt-get install -y --no-install-recommends cmake "*"nodejs npm'"*) ;;
  *) fail "it does not give the line to run as root with every missing package" ;; esac
echo "it says: $out"
