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
# Only the committed HEAD is tested; the run names it, and says how many changed files are left out.
# Stopped by SIGINT, SIGTERM or SIGHUP, the run ends whole: everything in its namespace is killed,
# its scratch folder removed, and the status is 128 + the signal's number. Killed outright
# (SIGKILL), its namespace dies with it, and the next run removes the scratch folder it left. Runs
# hold the cache's lock only to look for the kept root, or to make one; a run waiting for another
# says so, naming it.
#
# The output ends with test.sh's own closing lines, and the exit status is test.sh's.
set -euo pipefail

user=builder

if [[ "${1:-}" == --inside ]]; then
  # The second half, run by as_user in the new namespaces: BASE (or an overlay of it whose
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
  # sudo gives its command a new environment: the build's job count is kept by name.
  if command -v sudo >/dev/null; then
    exec sudo ${CMAKE_BUILD_PARALLEL_LEVEL:+--preserve-env=CMAKE_BUILD_PARALLEL_LEVEL} "$self" "$@"
  fi
  echo "test-stock-debian: needs root (for debootstrap and the namespaces); run it as root" >&2
  exit 1
fi

say() { echo "test-stock-debian: $*" >&2; }

# How the root is made (make_root), its key and when a kept one is still good (root_usable).
source "$repo/scripts/stock-root-recipe.sh"

# The run's long children (a lock's wait, apt, making the root, the namespace) are waited for in
# the background, so that a signal's trap runs at once rather than when they end.
child=""
child_whole=false
ns=""
# wait_child [--whole] COMMAND...: COMMAND's status, run so. With --whole, a stop kills COMMAND
# and everything it started (making a root: debootstrap and its programs); otherwise it only asks
# COMMAND to end (apt, which should not be cut short while it installs).
wait_child() {
  local status=0
  child_whole=false
  if [[ $1 == --whole ]]; then child_whole=true; shift; fi
  "$@" &
  child=$!
  wait "$child" || status=$?
  child=""
  return "$status"
}

# descendants PID: the processes PID started, and theirs.
descendants() {
  local pid
  for pid in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$pid"
    descendants "$pid"
  done
}

# end_whole PID: PID and everything it started killed, and gone when this returns. They are
# stopped first, so that none starts another process meanwhile.
end_whole() {
  local pids=("$1") pid _
  for _ in 1 2 3; do
    # shellcheck disable=SC2207
    pids=("$1" $(descendants "$1"))
    kill -STOP "${pids[@]}" 2>/dev/null || true
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for pid in "${pids[@]}"; do
    for _ in {1..100}; do
      if [[ ! -e /proc/$pid || "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" == Z ]]; then break; fi
      sleep 0.1
    done
  done
}

# end_namespace: everything in the run's namespace killed, and gone when this returns (the
# namespace's first process leaves only after all the others have; its mounts go with them).
end_namespace() {
  local init
  init=$(cat "/proc/$ns/task/$ns/children" 2>/dev/null || true)
  # shellcheck disable=SC2086
  kill -KILL $init "$ns" 2>/dev/null || true
  wait "$ns" 2>/dev/null || true
  ns=""
  for _ in {1..100}; do
    if [[ -z $init || ! -e /proc/$init ]]; then break; fi
    sleep 0.1
  done
}

# stop NAME NUMBER: on that signal, the run ends whole; the EXIT trap then removes its files.
stop() {
  trap '' INT TERM HUP
  stopping=true
  if [[ -n $ns ]]; then end_namespace; fi
  if [[ -n $child ]] && $child_whole; then
    end_whole "$child"
  elif [[ -n $child ]]; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  say "stopped by SIG$1: everything the run started has ended, and its scratch folder is removed"
  exit $((128 + $2))
}
trap 'stop INT 2' INT
trap 'stop TERM 15' TERM
trap 'stop HUP 1' HUP

# need_tools TOOL...: installs debootstrap and util-linux when one of the TOOLs is missing; apt's
# output, which is this machine's and not the root's, goes to a log.
need_tools() {
  local tool missing=() log=${TMPDIR:-/var/tmp}/kelo-stock-debian-apt.log
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then missing+=("$tool"); fi
  done
  if ((${#missing[@]} == 0)); then return 0; fi
  say "installing debootstrap and util-linux on this machine for ${missing[*]} (apt's output: $log)"
  if ! wait_child timeout 900 bash -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -q --no-install-recommends debootstrap util-linux' >"$log" 2>&1; then
    tail -20 "$log" >&2
    say "installing debootstrap and util-linux failed (log: $log)"
    return 1
  fi
}
need_tools unshare setpriv pivot_root git awk sha256sum flock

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
# when WORK is not "-"), in a login-like environment: its home, a standard PATH, CI and
# CMAKE_BUILD_PARALLEL_LEVEL as this run has them, and this machine's proxy settings.
# The namespace gets only descriptors 0-2 (no lock of this script's, nothing its caller left
# open), and dies with this script however that ends: unshare has a parent-death signal, and its
# child, the namespace's first process, one too (--kill-child), whose death kills all the rest.
as_user() {
  local base=$1 work=$2 home=$3 script=$4 v status=0
  local env=(HOME="/home/$user" USER="$user" LOGNAME="$user" SHELL=/bin/bash LANG=C.UTF-8
    PATH=/usr/local/bin:/usr/bin:/bin TERM="${TERM:-dumb}")
  for v in CI CMAKE_BUILD_PARALLEL_LEVEL http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY ALL_PROXY all_proxy; do
    if [[ -n "${!v:-}" ]]; then env+=("$v=${!v}"); fi
  done
  (
    for fd in "/proc/$BASHPID/fd/"*; do
      fd=${fd##*/}
      if ((fd > 2)); then exec {fd}>&-; fi
    done
    exec setpriv --pdeathsig KILL -- unshare --mount --pid --fork --kill-child --propagation private -- \
      "$self" --inside "$base" "$work" "$home" \
      /usr/sbin/runuser -u "$user" -- /usr/bin/env -i "${env[@]}" /bin/bash -c "cd ~ && $script"
  ) &
  ns=$!
  wait "$ns" || status=$?
  ns=""
  return "$status"
}

# take_lock FD MODE: FD's lock taken (MODE -s shared, -x exclusive); while another run holds it,
# says so, naming the run that last made a root, and waits for it (an hour at most).
take_lock() {
  local holder
  if flock -n "$2" "$1"; then return 0; fi
  holder=$(cat "$cache/lock" 2>/dev/null || true)
  if [[ $holder =~ ^[0-9]+$ && -e /proc/$holder ]]; then
    say "waiting for another run of this script (pid $holder)"
  else
    say "waiting for another run of this script"
  fi
  if ! wait_child flock -w 3600 "$2" "$1"; then
    say "gave up after an hour waiting for the cache's lock ($cache/lock)"
    return 1
  fi
}

# use_root DIR: DIR's root taken for this run when it is usable: its own lock held shared until
# the run ends, so that no run deletes it meanwhile.
use_root() {
  root_usable "$1" || return 1
  exec 6>>"$1/lock"
  take_lock 6 -s
}

# remove_unused_roots DIR: the kept roots (and roots left half made) that no run uses deleted; DIR,
# when a run still uses it, renamed aside for a later run to delete. Under the cache's lock, held
# exclusively: roots are taken only under it.
remove_unused_roots() {
  local old
  for old in "$cache"/root-*; do
    if [[ ! -d $old ]]; then continue; fi
    if [[ -f $old/lock ]] && ! flock -n -x "$old/lock" true; then
      if [[ $old == "$1" ]]; then mv "$old" "$old.old-$$"; fi
      continue
    fi
    rm -rf "$old"
  done
}

cache=${KELO_STOCK_ROOT_CACHE:-/var/cache/kelo-stock-debian}
key=$(stock_root_key "$repo")
if [[ "${1:-}" == --print-key ]]; then echo "$key"; exit 0; fi

head=$(git -C "$repo" rev-parse --short HEAD)
changed=$(git -C "$repo" --no-optional-locks status --porcelain | wc -l)
case $changed in
  0) say "testing HEAD $head" ;;
  1) say "testing HEAD $head; 1 changed file not committed is not part of this run" ;;
  *) say "testing HEAD $head; $changed changed files not committed are not part of this run" ;;
esac

# The scratch folder, held locked for as long as the run lives (the lock goes with it, however it
# ends): those of runs that are gone are removed first. A lock on the folder that holds them keeps
# that sweep and a new folder's locking apart, and leaves no file of its own behind.
tmp=${TMPDIR:-/var/tmp}
exec 7<"$tmp"
flock -w 60 7
for old in "$tmp"/kelo-stock-debian.??????; do
  if [[ -d $old ]] && flock -n "$old" true; then
    say "removing $old, left by a run that is gone"
    rm -rf "$old"
  fi
done
scratch=$(mktemp -d "$tmp/kelo-stock-debian.XXXXXX")
exec 8<"$scratch"
flock -n 8
exec 7>&-
# making: the folder of the root being made, named when making it fails (make_root runs under
# set -e, so it may stop without a word).
making=""
stopping=false
cleanup() {
  local status=$?
  if [[ -n $ns ]]; then end_namespace; fi
  if [[ -n $making ]] && ((status != 0)) && ! $stopping; then
    if [[ $making == "$scratch"/* ]]; then
      say "making the root failed (status $status)"
    else
      say "making the root failed (status $status); what was made is in $making"
    fi
  fi
  rm -rf "$scratch" 2>/dev/null || true
  exit "$status"
}
trap cleanup EXIT

# The committed HEAD as a bundle: the only thing of this repository that goes in.
bundle=$scratch/kelo.bundle
git -C "$repo" bundle create "$bundle" HEAD 2>/dev/null

start=$(date +%s)
if [[ $cache == none ]]; then
  need_tools debootstrap
  making=$scratch/made
  wait_child --whole make_root "$scratch/made" 8>&-
  making=""
  base=$scratch/made/root
else
  mkdir -p "$cache"
  dir=$cache/root-$key
  # The cache's lock: shared to look for the kept root and take it, exclusive to make one. The
  # pid of the run that holds it exclusively is in it, for others' waiting message.
  exec 9>>"$cache/lock"
  take_lock 9 -s
  if use_root "$dir"; then
    say "using the root kept in $dir (made $(root_age "$dir") from the same install-deps.sh and recipe)"
  else
    flock -u 9
    take_lock 9 -x
    echo $$ >"$cache/lock"
    if use_root "$dir"; then
      say "using the root kept in $dir, which another run has just made"
    else
      remove_unused_roots "$dir"
      need_tools debootstrap
      # The cache's lock stays with make_root's programs: one that a killed run leaves running
      # (debootstrap) keeps the next run from its half-made root until it ends.
      making=$dir.partial
      wait_child --whole make_root "$dir.partial" 8>&-
      making=""
      mv "$dir.partial" "$dir"
      touch "$dir/complete"
      say "the root is kept in $dir (install-deps.sh's output: $dir/install-deps.log)"
      use_root "$dir"
    fi
  fi
  exec 9>&-
  base=$dir/root
fi
say "the root was ready after $(($(date +%s) - start)) s; running ./scripts/test.sh${*:+ $*} in it"

# The run: an overlay of the root, a new home, a clone of HEAD, test.sh. Beside test.sh's status,
# a mark that it ended, so that a run that ended before it did says so.
new_home "$base" "$scratch/home"
network_settings "$base" "$scratch/run/upper"
cp "$bundle" "$scratch/home/kelo.bundle"
quoted=""
for a in "$@"; do quoted+=" $(printf '%q' "$a")"; done
ended=.test-sh-ended
status=0
as_user "$base" "$scratch/run" "$scratch/home" \
  "git -c advice.detachedHead=false clone -q kelo.bundle kelo && rm kelo.bundle && cd kelo && { ./scripts/test.sh$quoted; s=\$?; echo \$s >~/$ended; exit \$s; }" || status=$?
if [[ ! -f $scratch/home/$ended ]]; then
  if ((status > 128)); then
    say "the run in the root was ended by SIG$(kill -l "$status") before test.sh ended: test.sh's closing lines are missing"
  else
    say "the run in the root ended with status $status before test.sh did: test.sh's closing lines are missing"
  fi
elif ((status > 128)); then
  say "test.sh was ended by SIG$(kill -l "$status")"
fi
exit "$status"
