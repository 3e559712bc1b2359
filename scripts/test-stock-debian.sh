#!/usr/bin/env bash
# Runs the README's test command (./scripts/test.sh) as a newcomer would: in a fresh stock Debian
# 12 root, as a plain user with passwordless sudo, from a clone of this repository's committed
# HEAD made inside it. So scripts/install-deps.sh has to install everything the build, the tests
# and the launcher need: nothing this machine carries beyond a stock Debian can hide a missing
# package. This is what CI runs (.ci/run).
#
#     sudo ./scripts/test-stock-debian.sh [--quick]     (arguments go to test.sh)
#
# The root: `debootstrap --variant=minbase bookworm` from the archive this machine's apt uses,
# with git, ca-certificates, sudo and procps added, and of this machine only its network settings:
# name resolution, apt's sources and its Acquire settings (proxy, archive checks), the CA
# certificates its bundle has beyond Debian's, and npm's global settings. It becomes the root of a
# private mount and process namespace (pivot_root, with /proc, /sys, /dev, /dev/shm and /run
# mounted), not a chroot: the kernel refuses user namespaces to a chrooted process, and several
# tests need them.
#
# The root after install-deps.sh (and only what debootstrap and install-deps.sh put there; the
# user's home is not kept) is kept in $KELO_STOCK_ROOT_CACHE (default
# /var/cache/kelo-stock-debian), keyed by the content of install-deps.sh, so that later runs on
# this machine start from it; every run works on an overlay of it and leaves it as it was.
# KELO_STOCK_ROOT_CACHE=none makes and uses a root for this run only.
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

# The tools this script itself needs on the machine.
for tool in debootstrap unshare pivot_root git awk sha256sum flock; do
  if ! command -v "$tool" >/dev/null; then
    say "installing debootstrap (for $tool)"
    apt-get update -q >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap util-linux >&2
    break
  fi
done

# The first bookworm archive in apt's sources, as debootstrap's mirror.
mirror() {
  local uri
  uri=$(awk '
    /^[[:space:]]*deb[[:space:]]/ && $0 ~ /bookworm/ && $0 !~ /security/ {
      for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }
    /^URIs:/ { uris = $2 }
    /^Suites:/ && / bookworm( |$)/ && uris !~ /security/ { print uris; exit }
  ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
  echo "${uri:-http://deb.debian.org/debian}"
}

# copy_network_settings ROOT: this machine's name resolution, apt sources and Acquire settings,
# extra CA certificates and npm's global settings, where present.
copy_network_settings() {
  local root=$1 f
  for f in /etc/resolv.conf /etc/hosts; do
    if [[ -f $f ]]; then rm -f "$root$f"; cp -L "$f" "$root$f"; fi
  done
  if [[ -f /etc/apt/sources.list ]]; then cp /etc/apt/sources.list "$root/etc/apt/sources.list"; fi
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && cp "$f" "$root/etc/apt/sources.list.d/"
  done
  for f in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
    if [[ -f $f ]] && grep -q 'Acquire' "$f"; then cp "$f" "$root$f"; fi
  done
  for f in /etc/npmrc /usr/etc/npmrc /usr/local/etc/npmrc; do
    if [[ -f $f ]]; then mkdir -p "$root$(dirname "$f")"; cp "$f" "$root$f"; fi
  done
  # The certificates of this machine's bundle that Debian's lacks (a proxy's, say), as local
  # certificates, so that update-ca-certificates keeps them in the root's bundle.
  local bundle=/etc/ssl/certs/ca-certificates.crt
  if [[ -f $bundle ]]; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    awk -v known="$root$bundle" -v out="$root/usr/local/share/ca-certificates/machine-" '
      BEGIN { while ((getline line < known) > 0) { if (line ~ /-BEGIN/) b = ""; b = b line "\n"; if (line ~ /-END/) have[b] = 1 } }
      /-BEGIN CERTIFICATE-/ { block = "" }
      { block = block $0 "\n" }
      /-END CERTIFICATE-/ { if (!(block in have)) { n++; printf "%s", block > (out n ".crt"); close(out n ".crt") } }
    ' "$bundle"
  fi
}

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

# make_root DIR: DIR/root, a stock Debian 12 root with the plain user, this machine's network
# settings, and the packages that install-deps.sh installs from a clone of this repository.
make_root() {
  local dir=$1 root=$1/root
  rm -rf "$dir"
  mkdir -p "$dir"
  say "making a stock Debian 12 root (debootstrap from $(mirror))"
  debootstrap --variant=minbase --include=git,ca-certificates,sudo,procps bookworm "$root" "$(mirror)" \
    >"$dir/debootstrap.log" 2>&1 || { tail -20 "$dir/debootstrap.log" >&2; say "debootstrap failed"; return 1; }
  copy_network_settings "$root"
  chroot "$root" update-ca-certificates >/dev/null 2>&1
  chroot "$root" useradd --create-home --shell /bin/bash --groups sudo "$user"
  echo "$user ALL=(ALL) NOPASSWD:ALL" >"$root/etc/sudoers.d/$user"
  chmod 440 "$root/etc/sudoers.d/$user"
  # install-deps.sh from a clone, as the user, in a home that is not kept.
  new_home "$root" "$dir/home"
  cp "$bundle" "$dir/home/kelo.bundle"
  say "installing what install-deps.sh installs (log: $dir/install-deps.log)"
  if ! as_user "$root" - "$dir/home" "git -c advice.detachedHead=false clone -q kelo.bundle kelo && ./kelo/scripts/install-deps.sh" \
      >"$dir/install-deps.log" 2>&1; then
    tail -30 "$dir/install-deps.log" >&2
    say "install-deps.sh failed in the root"
    return 1
  fi
  chroot "$root" apt-get clean
  rm -rf "$dir/home"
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
key=$( { git -C "$repo" show HEAD:scripts/install-deps.sh; echo "root recipe 1"; } | sha256sum | cut -c1-16)
start=$(date +%s)
if [[ $cache == none ]]; then
  make_root "$scratch/made"
  base=$scratch/made/root
else
  mkdir -p "$cache"
  exec 9>"$cache/lock"
  flock 9
  if [[ -f $cache/root-$key/complete ]]; then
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
cp "$bundle" "$scratch/home/kelo.bundle"
quoted=""
for a in "$@"; do quoted+=" $(printf '%q' "$a")"; done
status=0
as_user "$base" "$scratch/run" "$scratch/home" \
  "git -c advice.detachedHead=false clone -q kelo.bundle kelo && rm kelo.bundle && cd kelo && exec ./scripts/test.sh$quoted" || status=$?
exit "$status"
