# shellcheck shell=bash disable=SC2154  # $user, $bundle and the helpers come from the sourcing script
# How scripts/test-stock-debian.sh makes its stock Debian 12 root, and when a kept one is still
# good; sourced by it (and by the tests), it only defines functions. Its committed content is part
# of the kept root's key, so any change here makes the next run build the root afresh.
#
# From the sourcing script it uses: say MESSAGE, $user (the plain user), new_home ROOT DIR,
# as_user BASE WORK HOME SCRIPT, and $bundle (the committed HEAD as a git bundle).
#
# The root is Debian 12 as an installer leaves it today: debootstrap's minbase of bookworm with
# git, ca-certificates, sudo and procps added, apt's sources for bookworm, bookworm-updates and
# bookworm-security, upgraded when made; then what install-deps.sh installs. Of this machine it
# takes only how to reach the network (name resolution, proxies, the CA certificates its bundle has
# beyond the root's, npm's global settings), and those never stay in the kept root: each run gets
# them afresh in its own overlay, so a change of resolver, proxy or certificates is seen at once.

# A kept root older than this is made afresh, so that Debian's updates reach it.
root_max_age=$((7 * 24 * 3600))
# The deadline of each look at an archive's Release file.
probe_seconds=20
# Debian's own addresses, for a suite this machine's sources do not name.
default_archive=http://deb.debian.org/debian
default_security=http://deb.debian.org/debian-security
# This machine's CA bundle, and the certificates Debian ships on it.
machine_ca_bundle=/etc/ssl/certs/ca-certificates.crt
machine_ca_shipped=/usr/share/ca-certificates

# stock_root_key REPO: the kept root's key, from the committed install-deps.sh and this recipe
# (and the plain user's name), so that a change to either is a new root.
stock_root_key() {
  { git -C "$1" show HEAD:scripts/install-deps.sh
    git -C "$1" show HEAD:scripts/stock-root-recipe.sh
    echo "user $user"; } | sha256sum | cut -c1-16
}

# root_usable DIR: whether the root kept in DIR was completed and is less than a week old.
root_usable() {
  local made now
  [[ -f $1/complete && -f $1/made ]] || return 1
  made=$(<"$1/made")
  now=$(date +%s)
  [[ $made =~ ^[0-9]+$ ]] && ((now - made >= 0 && now - made < root_max_age))
}

# root_age DIR: how long ago the root kept in DIR was made, in words ("3 days ago").
root_age() {
  local age
  age=$(($(date +%s) - $(<"$1/made")))
  if ((age >= 2 * 86400)); then echo "$((age / 86400)) days ago"
  elif ((age >= 2 * 3600)); then echo "$((age / 3600)) hours ago"
  else echo "$((age / 60)) minutes ago"; fi
}

# in_root ROOT COMMAND...: COMMAND run in ROOT by chroot, with none of the caller's temporary
# folder (TMPDIR names a folder of this machine, which the root does not have).
in_root() {
  local root=$1
  shift
  env -u TMPDIR chroot "$root" "$@"
}

# machine_archives FILE...: "SUITE URI" for each suite of each binary-package ("deb") source in
# apt source files, one-line (.list) or deb822 (.sources); disabled, commented and deb-src
# entries are left out, as are files that do not exist.
machine_archives() {
  local f
  for f in "$@"; do
    [[ -f $f ]] || continue
    if [[ $f == *.sources ]]; then
      awk '
        function flush(   n, m, i, j, t, u, s, isdeb) {
          n = split(f["types"], t, /[[:space:]]+/); isdeb = 0
          for (i = 1; i <= n; i++) if (t[i] == "deb") isdeb = 1
          if (isdeb && tolower(f["enabled"]) !~ /^[[:space:]]*no[[:space:]]*$/) {
            n = split(f["uris"], u, /[[:space:]]+/); m = split(f["suites"], s, /[[:space:]]+/)
            for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) if (u[i] != "" && s[j] != "") print s[j], u[i]
          }
          delete f; key = ""
        }
        /^[[:space:]]*$/ { flush(); next }
        /^#/ { next }
        /^[[:space:]]/ { if (key != "") f[key] = f[key] " " $0; next }
        { key = tolower(substr($0, 1, index($0, ":") - 1)); f[key] = substr($0, index($0, ":") + 1) }
        END { flush() }
      ' "$f"
    else
      awk '
        { gsub(/\[[^]]*\]/, " ") }
        $1 == "deb" && NF >= 3 { print $3, $2 }
      ' "$f"
    fi
  done
}

# archive_serves URI SUITE: whether URI is a Debian archive with SUITE, by its Release file
# (with a deadline, through wget, which debootstrap needs, or curl).
archive_serves() {
  local url=$1/dists/$2/Release release
  if command -v wget >/dev/null; then
    release=$(timeout --foreground "$probe_seconds" wget -q -O - --tries=1 --timeout="$probe_seconds" "$url" 2>/dev/null) || return 1
  else
    release=$(timeout --foreground "$probe_seconds" curl -fsS --max-time "$probe_seconds" "$url" 2>/dev/null) || return 1
  fi
  grep -qx 'Origin: Debian' <<<"$release"
}

# first_serving SUITE CANDIDATE...: the first candidate archive that serves SUITE.
first_serving() {
  local suite=$1 uri
  shift
  for uri in "$@"; do
    if archive_serves "$uri" "$suite"; then
      echo "$uri"
      return 0
    fi
  done
  say "no archive serves Debian 12's $suite: tried $*; add one that does to apt's sources (or let this machine reach Debian's own archive)"
  return 1
}

# archive_candidates ARCHIVES WANT OTHER: of machine_archives' lines, the archives of the suites
# matching WANT, then those of the suites matching OTHER; each once, without a trailing slash.
archive_candidates() {
  awk -v want="$2" -v other="$3" '
    { sub(/\/+$/, "", $2) }
    $1 ~ want { first[++n] = $2 }
    $1 !~ want && $1 ~ other { later[++m] = $2 }
    END {
      for (i = 1; i <= n; i++) if (!seen[first[i]]++) print first[i]
      for (i = 1; i <= m; i++) if (!seen[later[i]]++) print later[i]
    }' <<<"$1"
}

# root_sources FILE...: the root's sources.list, for bookworm, bookworm-updates and
# bookworm-security, at the archives that this machine's apt source FILEs give for those suites
# (the machine may reach Debian only there), else at the ones they give for other Debian suites,
# else at Debian's own addresses; each checked to serve the suite. Nothing else of the machine's
# sources (another release's, another distribution's, third parties') goes in.
root_sources() {
  local archives main security
  archives=$(machine_archives "$@")
  local -a mains securities
  mapfile -t mains < <(archive_candidates "$archives" '^bookworm(-updates)?$' '^[a-z]+(-updates|-backports)?$')
  mapfile -t securities < <(archive_candidates "$archives" '^bookworm-security$' '^[a-z]+-security$')
  main=$(first_serving bookworm "${mains[@]}" "$default_archive") || return 1
  security=$(first_serving bookworm-security "${securities[@]}" "$default_security") || return 1
  printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
    "$main" "$main" "$security"
}

# apt_network_settings: of apt's settings on this machine, only those that reach the archive
# (proxies, and whether to check the archive's certificate), in apt.conf's form; image tweaks such
# as which indexes or languages to fetch stay behind.
apt_network_settings() {
  timeout --foreground 20 apt-config dump 2>/dev/null |
    grep -E '^Acquire::(https?|ftp)::(Proxy(::[^ ]+)?|([^ ]+::)?Verify-(Peer|Host)) "' || true
}

# place_file ROOT DEST REL SOURCE [MODE]: SOURCE copied to DEST/REL, with the folders that DEST
# lacks made as ROOT has them (an overlay's upper folder gives the merged one its owner and mode).
place_file() {
  local root=$1 dest=$2 rel=$3 dir=${3%/*} part path=""
  local -a parts
  IFS=/ read -ra parts <<<"${dir#/}"
  for part in "${parts[@]}"; do
    path+=/$part
    if [[ ! -d $dest$path ]]; then
      mkdir "$dest$path"
      if [[ -d $root$path ]]; then
        chown --reference="$root$path" "$dest$path"
        chmod --reference="$root$path" "$dest$path"
      fi
    fi
  done
  rm -f "$dest$rel"
  cp -L "$4" "$dest$rel"
  chmod "${5:-644}" "$dest$rel"
}

# network_settings ROOT DEST: this machine's network settings as files under DEST, laid out as
# in ROOT, for ROOT to reach the network with: name resolution, apt's proxy and access settings
# and credentials, npm's global settings, and the CA certificates of this machine's bundle that
# are neither ROOT's nor shipped by Debian (a proxy's, say: as local certificates and in ROOT's
# bundle).
network_settings() {
  local root=$1 dest=$2 f settings
  mkdir -p "$dest"
  for f in /etc/resolv.conf /etc/hosts; do
    if [[ -f $f ]]; then place_file "$root" "$dest" "$f" "$f"; fi
  done
  settings=$(apt_network_settings)
  if [[ -n $settings ]]; then
    place_file "$root" "$dest" /etc/apt/apt.conf.d/80machine-network <(echo "$settings")
  fi
  for f in /etc/apt/auth.conf /etc/apt/auth.conf.d/*; do
    if [[ -f $f ]]; then place_file "$root" "$dest" "$f" "$f" 600; fi
  done
  for f in /etc/npmrc /usr/etc/npmrc /usr/local/etc/npmrc; do
    if [[ -f $f ]]; then place_file "$root" "$dest" "$f" "$f"; fi
  done
  local ca_bundle=/etc/ssl/certs/ca-certificates.crt extra
  if [[ -f $machine_ca_bundle && -f $root$ca_bundle ]]; then
    extra=$(mktemp -d)
    # Known: the root's bundle, and the certificates Debian ships on this machine (which its
    # bundle may hold although a newer Debian no longer does).
    { cat "$root$ca_bundle"
      if [[ -d $machine_ca_shipped ]]; then find "$machine_ca_shipped" -name '*.crt' -type f -exec cat {} +; fi
    } >"$extra/known"
    awk -v known="$extra/known" -v out="$extra/machine-" '
      BEGIN { while ((getline line < known) > 0) { if (line ~ /-BEGIN/) b = ""; b = b line "\n"; if (line ~ /-END/) have[b] = 1 } }
      /-BEGIN CERTIFICATE-/ { block = "" }
      { block = block $0 "\n" }
      /-END CERTIFICATE-/ { if (!(block in have)) { n++; printf "%s", block > (out n ".crt"); close(out n ".crt") } }
    ' "$machine_ca_bundle"
    if compgen -G "$extra/machine-*.crt" >/dev/null; then
      for f in "$extra"/machine-*.crt; do place_file "$root" "$dest" "/usr/local/share/ca-certificates/${f##*/}" "$f"; done
      place_file "$root" "$dest" "$ca_bundle" <(cat "$root$ca_bundle" "$extra"/machine-*.crt)
    fi
    rm -rf "$extra"
  fi
}

# make_root DIR: DIR/root, a stock Debian 12 root with the plain user and the packages that
# install-deps.sh installs from a clone of the committed HEAD, upgraded; DIR/made, when.
make_root() {
  local dir=$1 root=$1/root sources mirror f d
  rm -rf "$dir"
  mkdir -p "$dir"
  sources=$(root_sources /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources) ||
    return 1
  mirror=$(awk 'NR == 1 { print $2 }' <<<"$sources")
  say "making a stock Debian 12 root (debootstrap from $mirror)"
  # In mount and process namespaces of its own, so that what it mounts in the root and every
  # program it started go when it ends, however it ends; the deadline's timeout stays in this
  # script's process group, so that a signal to the group (CI's at its time limit) reaches it.
  timeout --foreground 1800 unshare --mount --pid --fork --kill-child --mount-proc --propagation private \
    debootstrap --variant=minbase --include=git,ca-certificates,sudo,procps bookworm "$root" "$mirror" \
    >"$dir/debootstrap.log" 2>&1 || { tail -20 "$dir/debootstrap.log" >&2; say "debootstrap failed"; return 1; }
  echo "$sources" >"$root/etc/apt/sources.list"
  rm -f "$root"/etc/apt/sources.list.d/*
  # This machine's network settings, for the make only, as each run gets them; the folders they
  # needed are noted so that the ones new to the root go with them.
  network_settings "$root" "$dir/network"
  local -a new_dirs=()
  while IFS= read -r d; do
    if [[ ! -d $root/$d ]]; then new_dirs+=("$d"); fi
  done < <(cd "$dir/network" && find . -mindepth 1 -type d | sort -r)
  cp -a "$dir/network/." "$root/"
  in_root "$root" update-ca-certificates >/dev/null 2>&1
  in_root "$root" useradd --create-home --shell /bin/bash --groups sudo "$user"
  echo "$user ALL=(ALL) NOPASSWD:ALL" >"$root/etc/sudoers.d/$user"
  chmod 440 "$root/etc/sudoers.d/$user"
  # Debian's updates, then install-deps.sh from a clone, as the user, in a home that is not kept.
  new_home "$root" "$dir/home"
  cp "$bundle" "$dir/home/kelo.bundle"
  say "upgrading it and installing what install-deps.sh installs (log: $dir/install-deps.log)"
  local upgrade="sudo timeout 600 apt-get update -q && sudo env DEBIAN_FRONTEND=noninteractive timeout 1800 apt-get -y -q full-upgrade"
  if ! as_user "$root" - "$dir/home" "$upgrade && git -c advice.detachedHead=false clone -q kelo.bundle kelo && ./kelo/scripts/install-deps.sh" \
      >"$dir/install-deps.log" 2>&1; then
    tail -30 "$dir/install-deps.log" >&2
    say "the upgrade or install-deps.sh failed in the root"
    return 1
  fi
  in_root "$root" apt-get clean
  rm -rf "$dir/home"
  # None of this machine's settings stays: debootstrap's copy of its name resolution goes too
  # (each run brings its own), and the bundle is Debian's again.
  while IFS= read -r f; do rm -f "$root/$f"; done < <(cd "$dir/network" && find . -type f)
  for d in "${new_dirs[@]}"; do rmdir "$root/$d" 2>/dev/null || true; done
  rm -rf "$dir/network"
  rm -f "$root/etc/resolv.conf"
  if [[ ! -f $root/etc/hosts ]]; then
    printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\nff02::1\t\tip6-allnodes\nff02::2\t\tip6-allrouters\n' \
      >"$root/etc/hosts"
  fi
  in_root "$root" update-ca-certificates --fresh >/dev/null 2>&1
  date +%s >"$dir/made"
}
