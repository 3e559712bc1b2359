#!/usr/bin/env bash
# Runs the README's test command (./scripts/test.sh) as a newcomer would: in a fresh stock Debian
# 12 root, as a plain user with passwordless sudo, from a clone of this repository's committed
# HEAD made inside it. So scripts/install-deps.sh has to install everything the build, the tests
# and the launcher need: nothing this machine carries beyond a stock Debian can hide a missing
# package. This is what CI runs (.ci/run).
#
#     sudo ./scripts/test-stock-debian.sh [--quick]     (arguments go to test.sh)
#
# The root (scripts/stock-root-recipe.sh): `debootstrap --variant=minbase bookworm` with git,
# ca-certificates, sudo and procps added, apt's sources for bookworm, bookworm-updates and
# bookworm-security (at the archives this machine's apt sources give for them, else Debian's own),
# upgraded. Of this machine it takes only its network settings (name resolution, apt's proxy and
# access settings, the CA certificates its bundle has beyond Debian's, npm's global settings), and
# only for the time they are needed: each run gets them afresh in its overlay. It becomes the root
# of a private mount and process namespace (pivot_root, with /proc, /sys, /dev, /dev/shm and /run
# mounted), not a chroot: the kernel refuses user namespaces to a chrooted process, and several
# tests need them.
#
# The root after install-deps.sh (and only what debootstrap, the upgrade and install-deps.sh put
# there; the user's home is not kept) is kept in $KELO_STOCK_ROOT_CACHE (default
# /var/cache/kelo-stock-debian), keyed by the committed install-deps.sh and recipe, and made afresh
# when older than a week, so that later runs on this machine start from it; every run works on an
# overlay of it and leaves it as it was. KELO_STOCK_ROOT_CACHE=none makes and uses a root for this
# run only.
#
# The output ends with test.sh's own closing lines, and the exit status is test.sh's.
set -euo pipefail

user=builder

if [[ "${1:-}" == --inside ]]; then
  # The second half, run by enter_root in the new namespaces: BASE (or an overlay of it whose
  # changes go to WORK) becomes the root, with HOME as the user's home; then COMMAND runs there.
  # This shell stays as the namespace's first process, so that it reaps the processes left to it
  # as init does, and everything still running in the namespace ends with it.
  base=$2 work=$3 home=$4
  shift 4
  if [[ $work == - ]]; then
    newroot=$base
    mount --bind "$newroot" "$newroot"
  else
    mkdir -p "$work/upper" "$work/work" "$work/root"
    mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/upper,workdir=$work/work" "$work/root"
    newroot=$work/root
  fi
  mount --bind "$home" "$newroot/home/$user"
  mount -t proc proc "$newroot/proc"
  mount --rbind /sys "$newroot/sys"
  mount --rbind /dev "$newroot/dev"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$newroot/dev/shm"
  mount -t tmpfs -o mode=755,nosuid,nodev run "$newroot/run"
  mkdir -p "$newroot/run/lock"
  chmod 1777 "$newroot/run/lock" "$newroot/tmp"
  cd "$newroot"
  mkdir -p .old-root
  pivot_root . .old-root
  cd /
  umount -l /.old-root
  rmdir /.old-root
  "$@" &
  status=0
  wait $! || status=$?
  exit "$status"
fi

cd "$(dirname "$0")/.."
repo=$PWD
self=$repo/scripts/test-stock-debian.sh

if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null; then exec sudo "$self" "$@"; fi
  echo "test-stock-debian: needs root (for debootstrap and the namespaces); run it as root" >&2
  exit 1
fi

say() { echo "test-stock-debian: $*" >&2; }

# How the root is made (make_root), its key and when a kept one is still good (root_usable).
source "$repo/scripts/stock-root-recipe.sh"

# The tools this script itself needs on the machine.
for tool in debootstrap unshare pivot_root git awk sha256sum flock; do
  if ! command -v "$tool" >/dev/null; then
    say "installing debootstrap (for $tool)"
    apt-get update -q >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap util-linux >&2
    break
  fi
done

# user_ids ROOT: "UID:GID" of the plain user in ROOT.
user_ids() {
  awk -F: -v u="$user" '$1 == u { print $3 ":" $4 }' "$1/etc/passwd"
}

# new_home ROOT DIR: DIR made an empty home of the plain user (the skeleton files only).
new_home() {
  mkdir -p "$2"
  cp -a "$1/etc/skel/." "$2/"
  chown -R "$(user_ids "$1")" "$2"
}

# as_user BASE WORK HOME SCRIPT: SCRIPT run by bash as the plain user in BASE (an overlay of it
# when WORK is not "-"), in a login-like environment: its home, a standard PATH, CI as this run
# has it, and this machine's proxy settings.
as_user() {
  local base=$1 work=$2 home=$3 script=$4 v
  local env=(HOME="/home/$user" USER="$user" LOGNAME="$user" SHELL=/bin/bash LANG=C.UTF-8
    PATH=/usr/local/bin:/usr/bin:/bin TERM="${TERM:-dumb}")
  if [[ -n "${CI:-}" ]]; then env+=(CI="$CI"); fi
  for v in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY ALL_PROXY all_proxy; do
    if [[ -n "${!v:-}" ]]; then env+=("$v=${!v}"); fi
  done
  unshare --mount --pid --fork --propagation private -- "$self" --inside "$base" "$work" "$home" \
    /usr/sbin/runuser -u "$user" -- /usr/bin/env -i "${env[@]}" /bin/bash -c "cd ~ && $script"
}

# The committed HEAD as a bundle: the only thing of this repository that goes in.
scratch=$(mktemp -d "${TMPDIR:-/var/tmp}/kelo-stock-debian.XXXXXX")
bundle=$scratch/kelo.bundle
cleanup() {
  local status=$?
  rm -rf "$scratch" 2>/dev/null || true
  exit "$status"
}
trap cleanup EXIT
git -C "$repo" bundle create "$bundle" HEAD 2>/dev/null

cache=${KELO_STOCK_ROOT_CACHE:-/var/cache/kelo-stock-debian}
key=$(stock_root_key "$repo")
start=$(date +%s)
if [[ $cache == none ]]; then
  make_root "$scratch/made"
  base=$scratch/made/root
else
  mkdir -p "$cache"
  exec 9>"$cache/lock"
  flock 9
  if root_usable "$cache/root-$key"; then
    say "using the root kept in $cache/root-$key (install-deps.sh is unchanged since it was made)"
  else
    # A root kept for another install-deps.sh is of no further use.
    rm -rf "$cache"/root-*
    make_root "$cache/root-$key.partial"
    mv "$cache/root-$key.partial" "$cache/root-$key"
    touch "$cache/root-$key/complete"
  fi
  # Shared from here on: runs only read it.
  flock -s 9
  base=$cache/root-$key/root
fi
say "the root was ready after $(($(date +%s) - start)) s; running ./scripts/test.sh${*:+ $*} in it"

# The run: an overlay of the root, a new home, a clone of HEAD, test.sh.
new_home "$base" "$scratch/home"
network_settings "$base" "$scratch/run/upper"
cp "$bundle" "$scratch/home/kelo.bundle"
quoted=""
for a in "$@"; do quoted+=" $(printf '%q' "$a")"; done
status=0
as_user "$base" "$scratch/run" "$scratch/home" \
  "git -c advice.detachedHead=false clone -q kelo.bundle kelo && rm kelo.bundle && cd kelo && exec ./scripts/test.sh$quoted" || status=$?
exit "$status"
