#!/usr/bin/env bash
# scripts/test-stock-debian.sh as CI and people stop it, and as two runs meet on one machine, on a
# stand-in for the kept root (bash, git, runuser and a few tools with their libraries, and the
# plain user) and a tiny repository whose test.sh only records what it was given and sleeps:
# - stopped by SIGINT, SIGTERM, SIGHUP or SIGKILL while test.sh runs, the run ends whole: no
#   process and no mount of it is left, the lock is free, and its scratch folder is gone (after
#   SIGKILL, which no trap sees, the next run removes it);
# - test.sh holds no descriptor beyond 0-2 (no lock), gets CMAKE_BUILD_PARALLEL_LEVEL, and the
#   run says that uncommitted changes are not tested;
# - a run for another install-deps.sh makes its root while a run uses the kept one, without
#   deleting it; a run that has to wait for it says so and for whom; stopped while making its root,
#   that run ends at once with everything it started.
# Needs root: run as root, or through `sudo -n`; otherwise skipped.
#     stock_debian_runs.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)

skip() {
  echo "SKIPPED: $*"
  exit 77
}

if [[ "${2:-}" != --private ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      exec sudo -n bash "$0" "$source_dir"
    fi
    skip "the stock root's run needs root (for its namespaces): run as root, or where sudo needs no password"
  fi
  for tool in unshare setpriv flock runuser git ldd timeout ps; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  # Everything lies in a tmpfs of a mount namespace of this test's own: an overlay's upper folder
  # cannot be on an overlay (which / is when this runs in the stock root), and whatever the runs
  # mount stays out of sight of the machine.
  work=$(mktemp -d)
  trap 'rmdir "$work" 2>/dev/null || rm -rf "$work"' EXIT
  status=0
  timeout -k 10 400 unshare --mount --propagation private -- bash "$0" "$source_dir" --private "$work" || status=$?
  exit "$status"
fi

work=$3
mount -t tmpfs -o size=2g,mode=755 kelo-stock-test "$work"
tmp=$work/tmp
cache=$work/cache
mkdir -p "$tmp" "$cache" "$work/bin" "$work/out"

# Every run started, by name: its pid, the pids (with start times) of all its processes, and the
# folder whose name its mounts bear.
declare -A run_pid=() run_procs=() run_folder=()
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# proc_id PID: "PID:START", START the process's start time, so that a reused pid is not taken for
# the process it was.
proc_id() {
  local pid=$1 stat
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "$pid:${20}"
}

# tree PID: the proc_id of PID and of all its descendants.
tree() {
  local pid
  for pid in $(ps -e -o pid=,ppid= | awk -v top="$1" '
      { parent[$1] = $2 } END { want[top] = 1; changed = 1
        while (changed) { changed = 0; for (p in parent) if (!(p in want) && (parent[p] in want)) { want[p] = 1; changed = 1 } }
        for (p in want) print p }'); do
    proc_id "$pid" || true
  done
}

# alive ID...: those of the processes that still run.
alive() {
  local id
  for id in "$@"; do
    if [[ "$(proc_id "${id%%:*}" 2>/dev/null)" == "$id" ]]; then echo "$id"; fi
  done
}

# At the end, whatever of the runs still runs is killed: a run not yet waited for by its pid (which
# no other process can have meanwhile), the processes seen in it only when they are still those
# (pids are soon reused).
declare -A reaped=()
cleanup() {
  local name id
  for name in "${!run_pid[@]}"; do
    if [[ -z ${reaped[$name]:-} ]]; then kill -KILL "${run_pid[$name]}" 2>/dev/null || true; fi
    # shellcheck disable=SC2086
    for id in $(alive ${run_procs[$name]:-}); do kill -KILL "${id%%:*}" 2>/dev/null || true; done
  done
  sleep 1
  umount -l "$work" 2>/dev/null || true
}
trap cleanup EXIT

# The stand-in root: the tools the run uses in it, with their libraries, and the plain user.
stand_in_root() {
  local root=$1 tool path lib
  mkdir -p "$root"/{proc,sys,dev,run,tmp,home/builder,etc/skel,etc/pam.d,usr/bin,usr/sbin,usr/lib64,usr/lib/git-core,usr/share/git-core/templates}
  for link in bin sbin lib lib64; do ln -s "usr/$link" "$root/$link"; done
  for tool in bash env runuser git rm rmdir mkdir umount sleep cat; do
    path=$(readlink -f "$(command -v "$tool")")
    cp "$path" "$root$path"
    for lib in $(ldd "$path" | grep -o '/[^ ]*'); do
      mkdir -p "$root$(dirname "$lib")"
      cp -L "$lib" "$root$lib"
    done
  done
  cp "$root/usr/bin/git" "$root/usr/lib/git-core/git"
  local security
  security=$(dirname "$(find /lib /usr/lib -name pam_rootok.so -print -quit)")
  mkdir -p "$root$security"
  cp "$security/pam_rootok.so" "$security/pam_permit.so" "$root$security/"
  printf 'auth sufficient pam_rootok.so\naccount required pam_permit.so\nsession required pam_permit.so\n' >"$root/etc/pam.d/runuser"
  printf 'root:x:0:0:root:/root:/bin/bash\nbuilder:x:1000:1000::/home/builder:/bin/bash\n' >"$root/etc/passwd"
  printf 'root:x:0:\nbuilder:x:1000:\n' >"$root/etc/group"
  printf 'passwd: files\ngroup: files\n' >"$root/etc/nsswitch.conf"
  chmod 1777 "$root/tmp"
}

# A repository of the scripts under test, a stand-in install-deps.sh, and a test.sh that records its
# pid, its environment's CMAKE_BUILD_PARALLEL_LEVEL and its open descriptors, then sleeps (or, given
# --done, ends at once).
repo=$work/repo
mkdir -p "$repo/scripts"
for f in test-stock-debian.sh stock-root-recipe.sh; do
  if [[ -f $source_dir/scripts/$f ]]; then cp "$source_dir/scripts/$f" "$repo/scripts/"; fi
done
printf '#!/bin/sh\necho installing\n' >"$repo/scripts/install-deps.sh"
cat >"$repo/scripts/test.sh" <<'TEST'
#!/bin/bash
fds=""
for n in {3..200}; do if [[ -e /proc/$$/fd/$n ]]; then fds+=" $n"; fi; done
printf '%s' "$fds" >~/fds
echo "${CMAKE_BUILD_PARALLEL_LEVEL:-unset}" >~/jobs
echo $$ >~/test-sh.pid
if [[ "${1:-}" == --done ]]; then exit 0; fi
exec sleep 300
TEST
chmod 755 "$repo/scripts/"*.sh
git -C "$repo" init -q
git -C "$repo" -c user.name=t -c user.email=t@t add -A
git -C "$repo" -c user.name=t -c user.email=t@t commit -q -m stand-in

key=$(timeout 60 "$repo/scripts/test-stock-debian.sh" --print-key)
stand_in_root "$cache/root-$key/root"
touch "$cache/root-$key/complete"
date +%s >"$cache/root-$key/made"

# A second repository whose install-deps.sh differs (another kept root), and a debootstrap that
# records its pid and sleeps: a run from it is making its root for as long as the test wants.
repo2=$work/repo2
git clone -q "$repo" "$repo2"
echo 'echo other' >>"$repo2/scripts/install-deps.sh"
git -C "$repo2" -c user.name=t -c user.email=t@t commit -q -am other
printf '#!/bin/sh\necho $$ >%s/debootstrap.pid\nexec sleep 300\n' "$work" >"$work/bin/debootstrap"
chmod 755 "$work/bin/debootstrap"
# The archives that making a root looks at answer here, as Debian's: nothing leaves the machine.
printf '#!/bin/sh\necho "Origin: Debian"\n' >"$work/bin/wget"
chmod 755 "$work/bin/wget"

# start NAME REPO ARGS...: the script run from REPO, with SIGINT and SIGQUIT as a shell's own
# (a background job of a script would ignore them), a descriptor left open as callers do, and the
# build's job count set.
start() {
  local name=$1 from=$2
  shift 2
  env --default-signal=INT,QUIT TMPDIR="$tmp" KELO_STOCK_ROOT_CACHE="$cache" CMAKE_BUILD_PARALLEL_LEVEL=3 \
    PATH="$work/bin:$PATH" "$from/scripts/test-stock-debian.sh" "$@" >"$work/out/$name" 2>&1 7>"$work/out/$name.fd" &
  run_pid[$name]=$!
}

# wait_for DEADLINE COMMAND...: true once COMMAND is, false when DEADLINE seconds pass first.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    if ((SECONDS >= end)); then return 1; fi
    sleep 0.2
  done
}

scratches() { find "$tmp" -mindepth 1 -maxdepth 1 -name 'kelo-stock-debian.*' -type d; }
# started_in NAME: whether the run NAME's test.sh started; its scratch folder is then known.
started_in() {
  local pid_file
  pid_file=$(find "$tmp" -mindepth 3 -maxdepth 3 -path "*/home/test-sh.pid" -newer "$work/out/$1" -print -quit)
  if [[ -z $pid_file ]]; then return 1; fi
  run_folder[$1]=${pid_file%/home/test-sh.pid}
}
ended() { [[ "$(cut -d' ' -f3 "/proc/${run_pid[$1]}/stat" 2>/dev/null)" == @(Z|) ]]; }
said() { grep -qF "$2" "$work/out/$1"; }

# finish NAME DEADLINE: status, the run's exit status once it ended (killed, and a failure, when it
# did not end in time).
finish() {
  status=0
  if ! wait_for "$2" ended "$1"; then
    fail "$1: still running after $2 s"
    kill -KILL "${run_pid[$1]}" 2>/dev/null || true
  fi
  wait "${run_pid[$1]}" 2>/dev/null || status=$?
  reaped[$1]=1
}

# leftovers NAME [LOCK...]: what remains of the run NAME: its processes, mounts of its folder
# in any process, and the LOCKs (all the cache's locks when none is named) held.
leftovers() {
  local name=$1 procs lock
  shift
  if (($# == 0)); then set -- "$cache"/lock "$cache"/*/lock "$cache"/*.lock; fi
  # shellcheck disable=SC2086
  procs=$(alive ${run_procs[$name]:-})
  if [[ -n $procs ]]; then echo "processes ${procs//$'\n'/ }"; fi
  if grep -qsF "${run_folder[$name]:-$work/none}/" /proc/[0-9]*/mountinfo; then echo "mounts of ${run_folder[$name]}"; fi
  for lock in "$@"; do
    if [[ -f $lock ]] && ! flock -n -x "$lock" true; then echo "a lock held on ${lock#"$cache"/}"; fi
  done
}
gone() { [[ -z "$(leftovers "$@")" ]]; }

show() {
  echo "--- the output of $1:"
  cat "$work/out/$1"
}

# The stops: each signal while test.sh runs, then the exit status, and nothing left.
for case in INT:130 TERM:143 HUP:129 KILL:137; do
  sig=${case%%:*} want=${case#*:} name=stop-${case%%:*}
  start "$name" "$repo"
  if ! wait_for 60 started_in "$name"; then
    fail "$name: test.sh did not start within 60 s"
    show "$name"
    continue
  fi
  run_procs[$name]=$(tree "${run_pid[$name]}")
  kill -"$sig" "${run_pid[$name]}"
  finish "$name" 20
  if [[ $status != "$want" ]]; then fail "$name: ended with status $status, not $want"; fi
  if ! wait_for 10 gone "$name"; then fail "$name: left behind after 10 s: $(leftovers "$name" | paste -sd';')"; fi
  if [[ $sig != KILL && -n "$(scratches)" ]]; then fail "$name: its scratch folder is left: $(scratches)"; fi
  if ((failed)); then show "$name"; fi
  echo "stopped by SIG$sig: status $status"
done

# A run to its end, with a change not committed: the SIGKILLed run's scratch folder goes, test.sh
# gets the job count and no descriptor beyond 0-2, and the run says what it tests.
echo "# changed" >>"$repo/scripts/test.sh"
start whole "$repo" --done
finish whole 30
git -C "$repo" checkout -q scripts/test.sh
if [[ $status != 0 ]]; then fail "a run to its end: status $status"; fi
if [[ -n "$(scratches)" ]]; then fail "scratch folders left after a run to its end: $(scratches)"; fi
if ! said whole "testing HEAD $(git -C "$repo" rev-parse --short HEAD); 1 changed file not committed is not part of this run"; then
  fail "the run did not say that the uncommitted change is not tested"
fi
# (test.sh's home went with the scratch folder: its records are in the output of the next runs.)

# Two runs meet: A uses the kept root; M, for another install-deps.sh, makes its own meanwhile and
# must leave A's root alone; B, for A's root, waits for M and says for whom; M stopped while it
# makes its root ends with everything it started.
start A "$repo"
wait_for 60 started_in A || fail "A: test.sh did not start within 60 s"
run_procs[A]=$(tree "${run_pid[A]}")
a_scratch=${run_folder[A]:-$work/none}
if [[ "$(cat "$a_scratch/home/jobs" 2>/dev/null)" != 3 ]]; then fail "test.sh did not get CMAKE_BUILD_PARALLEL_LEVEL=3"; fi
if [[ -s $a_scratch/home/fds ]]; then fail "test.sh holds descriptors beyond 0-2:$(cat "$a_scratch/home/fds")"; fi
rm -f "$work/debootstrap.pid"
start M "$repo2"
run_folder[M]=$cache/root-$(timeout 60 "$repo2/scripts/test-stock-debian.sh" --print-key).partial
if ! wait_for 20 test -s "$work/debootstrap.pid"; then
  fail "M: did not start making its root within 20 s while A used the kept root"
  show M
elif [[ ! -f $cache/root-$key/complete ]]; then
  fail "M deleted the root that A uses"
fi
start B "$repo" --done
if [[ -s $work/debootstrap.pid ]] && ! wait_for 10 said B "waiting for another run of this script (pid ${run_pid[M]})"; then
  fail "B: did not say that it waits for M (pid ${run_pid[M]})"
  show B
fi
# M stopped while debootstrap runs: it ends at once, its debootstrap with it.
run_procs[M]=$(tree "${run_pid[M]}")
kill -TERM "${run_pid[M]}"
finish M 20
if [[ $status != 143 ]]; then fail "M: stopped by SIGTERM while making its root, it ended with status $status"; fi
# (A still runs: only the cache's own lock must be free, and nothing of M's be left.)
if ! wait_for 10 gone M "$cache/lock"; then fail "M: left behind: $(leftovers M "$cache/lock" | paste -sd';')"; fi
finish B 30
if [[ $status != 0 ]]; then fail "B: ended with status $status after M"; show B; fi
kill -TERM "${run_pid[A]}"
finish A 20
if ! wait_for 10 gone A; then fail "A: left behind: $(leftovers A | paste -sd';')"; fi
if [[ ! -f $cache/root-$key/complete ]]; then fail "the kept root of A and B is gone"; fi
if [[ -n "$(scratches)" ]]; then fail "scratch folders left: $(scratches)"; fi
if [[ -n "$(ls -A "$tmp")" ]]; then fail "files left in the runs' temporary folder: $(ls -A "$tmp" | paste -sd' ')"; fi

if ((failed)); then exit 1; fi
echo "every run ended whole"
