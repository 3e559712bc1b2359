#!/usr/bin/env bash
# The stock Debian 12 root's recipe (scripts/stock-root-recipe.sh): which apt sources the root
# gets for a machine's sources, how an archive is checked, which of the machine's apt settings
# go in, which network settings a run's overlay gets, when a kept root is still good and what
# its key follows.
#     stock_root_recipe_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
server=""
trap 'if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
# The archive checks below go to this machine's own address, never through a proxy.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

messages=$work/messages
say() { echo "$*" >>"$messages"; }
user=builder
source "$source_dir/scripts/stock-root-recipe.sh"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- The root's sources, for a table of machines. Each case: its apt source files (NAME, then
# the content up to "--"), which archives answer for which suite, and the sources.list the root
# gets ("refused" when it gets none).
debian=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
debian_serves="$debian bookworm
$security bookworm-security"

real_archive_serves=$(declare -f archive_serves)
archive_serves() { grep -qxF "$1 $2" <<<"$serving"; }

check_sources() {
  local name=$1 serving_list=$2 expected=$3 got status=0
  shift 3
  local dir=$work/sources-$name
  mkdir -p "$dir"
  local -a files=()
  while (($#)); do
    printf '%s\n' "$2" >"$dir/$1"
    files+=("$dir/$1")
    shift 2
  done
  serving=$serving_list
  : >"$messages"
  # The machine's files in the order the script names them, missing ones included.
  got=$(root_sources "$dir/sources.list" "$dir"/*.list "$dir"/*.sources) || status=$?
  if [[ $expected == refused ]]; then
    if ((status == 0)); then fail "$name: gave sources where none serves bookworm: $got"; fi
    if ! grep -q 'no archive serves Debian 12' "$messages"; then fail "$name: refused without saying why"; fi
  elif ((status != 0)); then
    fail "$name: refused ($(cat "$messages"))"
  elif [[ $got != "$expected" ]]; then
    fail "$name: the root's sources are
$got
instead of
$expected"
  fi
}

defaults="deb $debian bookworm main
deb $debian bookworm-updates main
deb $security bookworm-security main"

check_sources debian12-mirror-one-line \
  "http://mirror.example/debian bookworm
http://mirror.example/debian-security bookworm-security
http://src.example/debian bookworm
http://old.example/debian bookworm
$debian_serves" \
  "deb http://mirror.example/debian bookworm main
deb http://mirror.example/debian bookworm-updates main
deb http://mirror.example/debian-security bookworm-security main" \
  sources.list "# the machine's own
deb [arch=amd64 signed-by=/etc/apt/keyrings/docker.gpg] https://download.docker.com/linux/debian bookworm stable
deb-src http://src.example/debian bookworm main
# deb http://old.example/debian bookworm main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example/debian/ bookworm main contrib
deb [ arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] http://mirror.example/debian/ bookworm-updates main
deb http://mirror.example/debian-security bookworm-security main"

check_sources debian12-mirror-deb822 \
  "http://disabled.example/debian bookworm
http://mirror.example/debian bookworm
http://mirror.example/debian-security bookworm-security" \
  "deb http://mirror.example/debian bookworm main
deb http://mirror.example/debian bookworm-updates main
deb http://mirror.example/debian-security bookworm-security main" \
  debian.sources "Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb deb-src
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://mirror.example/debian
Suites: bookworm
  bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main"

trixie="Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie trixie-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: trixie-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
check_sources debian13 "$debian_serves" "$defaults" debian.sources "$trixie"

check_sources debian13-local-mirror \
  "http://mirror.lan/debian bookworm
http://mirror.lan/debian-security bookworm-security" \
  "deb http://mirror.lan/debian bookworm main
deb http://mirror.lan/debian bookworm-updates main
deb http://mirror.lan/debian-security bookworm-security main" \
  debian.sources "Types: deb
URIs: http://mirror.lan/debian
Suites: trixie trixie-updates
Components: main

Types: deb
URIs: http://mirror.lan/debian-security
Suites: trixie-security
Components: main"

check_sources ubuntu "$debian_serves" "$defaults" \
  sources.list "deb http://archive.ubuntu.com/ubuntu jammy main restricted
deb http://security.ubuntu.com/ubuntu jammy-security main" \
  ubuntu.sources "Types: deb
URIs: http://archive.ubuntu.com/ubuntu/
Suites: noble noble-updates noble-backports
Components: main restricted universe multiverse

Types: deb
URIs: http://security.ubuntu.com/ubuntu/
Suites: noble-security
Components: main restricted universe multiverse"

check_sources security-mirror \
  "$debian bookworm
http://security.example/debian-security bookworm-security" \
  "deb $debian bookworm main
deb $debian bookworm-updates main
deb http://security.example/debian-security bookworm-security main" \
  sources.list "deb http://security.example/debian-security bookworm-security main"

check_sources machine-mirror-down "$debian_serves" "$defaults" \
  sources.list "deb http://down.example/debian bookworm main"

check_sources none "$debian_serves" "$defaults"

check_sources refused-nothing-serves-bookworm "http://mirror.lan/debian trixie" refused \
  debian.sources "$trixie"

check_sources refused-no-security "$debian bookworm" refused \
  sources.list "deb $debian bookworm main"

eval "$real_archive_serves"

# --- archive_serves itself, through each fetcher it may use, against a local server: a Debian
# archive, another distribution's, one without the suite, and one that never answers (which the
# deadline must end).
mkdir -p "$work/www/debian/dists/bookworm" "$work/www/ubuntu/dists/bookworm"
printf 'Origin: Debian\nLabel: Debian\nSuite: stable\nCodename: bookworm\n' >"$work/www/debian/dists/bookworm/Release"
printf 'Origin: Ubuntu\nLabel: Ubuntu\nCodename: bookworm\n' >"$work/www/ubuntu/dists/bookworm/Release"
python3 - "$work/www" "$work/ports" <<'EOF' &
import functools, http.server, os, socket, sys
silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(8)
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.func.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".new", "w") as f:
    f.write(f"{server.server_address[1]} {silent.getsockname()[1]}\n")
os.rename(sys.argv[2] + ".new", sys.argv[2])
server.serve_forever()
EOF
server=$!
for _ in $(seq 100); do [[ -f $work/ports ]] && break; sleep 0.1; done
read -r port silent_port <"$work/ports"
probe_seconds=2
fetchers=0
for fetcher in wget curl; do
  if ! command -v "$fetcher" >/dev/null; then
    echo "($fetcher is not installed here: its case is not run)"
    continue
  fi
  fetchers=$((fetchers + 1))
  mkdir -p "$work/bin-$fetcher"
  for tool in "$fetcher" timeout grep; do ln -sf "$(command -v "$tool")" "$work/bin-$fetcher/$tool"; done
  while read -r what uri suite expected; do
    started=$(date +%s)
    got=no
    if PATH=$work/bin-$fetcher archive_serves "$uri" "$suite"; then got=yes; fi
    took=$(($(date +%s) - started))
    if [[ $got != "$expected" ]]; then fail "archive_serves through $fetcher, $what: $got instead of $expected"; fi
    if ((took > probe_seconds + 3)); then fail "archive_serves through $fetcher, $what: took $took s, beyond its deadline"; fi
  done <<EOF
debian http://127.0.0.1:$port/debian bookworm yes
another-distribution http://127.0.0.1:$port/ubuntu bookworm no
without-the-suite http://127.0.0.1:$port/debian trixie no
never-answers http://127.0.0.1:$silent_port/debian bookworm no
EOF
done
if ((fetchers == 0)); then fail "neither wget nor curl is installed here: archive_serves was not tried"; fi

# --- Of the machine's apt settings, only proxies and the archive's certificate checks go in; the
# image's tweaks (languages, compressed indexes, which index targets) and what names files of
# the machine stay behind.
etc=$work/apt-etc
mkdir -p "$etc/apt.conf.d"
printf 'Acquire::Languages "none";\n' >"$etc/apt.conf.d/docker-no-languages"
printf 'Acquire::GzipIndexes "true";\nAcquire::CompressionTypes::Order:: "gz";\n' >"$etc/apt.conf.d/docker-gzip-indexes"
printf 'Acquire::IndexTargets::deb::DEP-11 { DefaultEnabled "false"; };\n' >"$etc/apt.conf.d/99farm-no-dep11"
printf 'Acquire::Check-Valid-Until "false";\n' >"$etc/apt.conf.d/99snapshot"
printf 'Acquire::http::Proxy "http://proxy.example:3128/";\nAcquire::https::Proxy "http://proxy.example:3128/";\n' >"$etc/apt.conf.d/01proxy"
printf 'Acquire {\n  http::Proxy::deb.example "DIRECT";\n  https::Verify-Peer "false";\n  https::mirror.example::Verify-Host "false";\n  Retries "3";\n  ftp::Proxy "ftp://proxy.example/";\n};\n' >"$etc/apt.conf.d/02mixed"
printf 'APT::Install-Recommends "false";\nAcquire::http::Proxy-Auto-Detect "/usr/local/bin/detect-proxy";\nAcquire::https::CaInfo "/etc/machine-ca.pem";\n' >"$etc/apt.conf"
printf 'Dir::Etc "%s";\n' "$etc" >"$work/apt-config"
got=$(APT_CONFIG=$work/apt-config apt_network_settings | sort)
expected=$(sort <<'EOF'
Acquire::http::Proxy "http://proxy.example:3128/";
Acquire::http::Proxy::deb.example "DIRECT";
Acquire::https::Proxy "http://proxy.example:3128/";
Acquire::https::Verify-Peer "false";
Acquire::https::mirror.example::Verify-Host "false";
Acquire::ftp::Proxy "ftp://proxy.example/";
EOF
)
if [[ $got != "$expected" ]]; then fail "the apt settings taken are
$got
instead of
$expected"; fi

# --- A run's overlay: this machine's network settings, and the certificate of its bundle that
# is neither the root's nor shipped by Debian (one that a newer Debian dropped stays out), as a
# local certificate and in the root's bundle; new folders as the root has them (an overlay's
# upper folder sets the merged folder's mode).
cert() { printf -- '-----BEGIN CERTIFICATE-----\n%s\n-----END CERTIFICATE-----\n' "$1"; }
shipped=$work/machine-shipped
mkdir -p "$shipped/mozilla"
cert SHIPPEDONE >"$shipped/mozilla/One.crt"
cert DROPPEDBYNEWERDEBIAN >"$shipped/mozilla/Dropped.crt"
{ cert SHIPPEDONE; cert DROPPEDBYNEWERDEBIAN; cert NEWINDEBIAN; cert PROXYCA; } >"$work/machine-bundle.crt"
machine_ca_bundle=$work/machine-bundle.crt machine_ca_shipped=$shipped
root=$work/root dest=$work/upper
mkdir -p "$root/etc/ssl/certs" "$root/usr/local/share/ca-certificates"
chmod 2775 "$root/usr/local"
{ cert SHIPPEDONE; cert NEWINDEBIAN; } >"$root/etc/ssl/certs/ca-certificates.crt"
APT_CONFIG=$work/apt-config network_settings "$root" "$dest"
got=$(cd "$dest/usr/local/share/ca-certificates" 2>/dev/null && cat ./*)
if [[ $got != "$(cert PROXYCA)" ]]; then fail "the overlay's local certificates are
$got
instead of the machine's own one"; fi
if [[ $(cat "$dest/etc/ssl/certs/ca-certificates.crt" 2>/dev/null) != "$(cert SHIPPEDONE; cert NEWINDEBIAN; cert PROXYCA)" ]]; then
  fail "the overlay's bundle is not the root's with the machine's own certificate"
fi
if [[ $(stat -c %a "$dest/usr/local") != 2775 ]]; then
  fail "the overlay's /usr/local has mode $(stat -c %a "$dest/usr/local"), not the root's 2775"
fi
if [[ $(sort "$dest/etc/apt/apt.conf.d/80machine-network" 2>/dev/null) != "$expected" ]]; then
  fail "the overlay lacks the machine's apt proxy settings"
fi
if [[ -f /etc/resolv.conf ]] && ! cmp -s /etc/resolv.conf "$dest/etc/resolv.conf"; then
  fail "the overlay lacks the machine's name resolution"
fi

# --- A kept root is good while complete and less than a week old.
now=$(date +%s)
day=$((24 * 3600))
while read -r name complete made expected; do
  dir=$work/kept-$name
  mkdir -p "$dir"
  if [[ $complete == yes ]]; then touch "$dir/complete"; fi
  if [[ $made != - ]]; then echo "$made" >"$dir/made"; fi
  got=no
  if root_usable "$dir"; then got=yes; fi
  if [[ $got != "$expected" ]]; then fail "root_usable, $name: $got instead of $expected"; fi
done <<EOF
made-now yes $now yes
six-days-old yes $((now - 6 * day)) yes
eight-days-old yes $((now - 8 * day)) no
not-completed no $now no
made-not-recorded yes - no
made-unreadable yes yesterday no
made-in-the-future yes $((now + day)) no
EOF

# --- The key follows the committed install-deps.sh and recipe, not uncommitted changes.
repo=$work/repo
mkdir -p "$repo/scripts"
git -C "$repo" init -q
echo 'apt-get install cmake' >"$repo/scripts/install-deps.sh"
echo 'make_root() { :; }' >"$repo/scripts/stock-root-recipe.sh"
commit() { git -C "$repo" add -A && git -C "$repo" -c user.name=t -c user.email=t@example.org commit -qm "$1"; }
commit first
first=$(stock_root_key "$repo")
echo 'make_root() { useradd other; }' >"$repo/scripts/stock-root-recipe.sh"
if [[ $(stock_root_key "$repo") != "$first" ]]; then fail "an uncommitted recipe changed the key"; fi
commit recipe
recipe=$(stock_root_key "$repo")
if [[ $recipe == "$first" ]]; then fail "a committed change to the recipe kept the key"; fi
echo 'apt-get install cmake ninja-build' >"$repo/scripts/install-deps.sh"
commit deps
if [[ $(stock_root_key "$repo") == "$recipe" ]]; then fail "a committed change to install-deps.sh kept the key"; fi

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
