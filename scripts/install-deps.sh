#!/usr/bin/env bash
# Installs the Debian packages that building and testing the launcher needs, only those missing.
set -euo pipefail

packages=(
  # build and core
  cmake ninja-build g++ pkg-config git
  libboost1.81-dev libexpected-dev libfmt-dev nlohmann-json3-dev
  libssl-dev openssl libcurl4-openssl-dev ca-certificates libbrotli-dev brotli
  libgtest-dev libgmock-dev libbenchmark-dev
  # the other JSON readers the benchmarks compare against
  rapidjson-dev libboost-json1.81-dev
  # the clang build and the fuzz targets (libFuzzer's runtime)
  clang libclang-rt-14-dev
  # tests: signatures, fixtures and system tools the launcher calls
  minisign python3 iproute2 coreutils procps
  # an independent KeyValues reader for the cross-check test
  python3-vdf
  # the sign-in key's keyring, and a Secret Service on a private bus for its tests
  libsecret-1-dev gnome-keyring dbus dbus-x11
  # voice audio: ALSA, its tools (the reference device list) and sox (test tones)
  libasound2-dev alsa-utils sox
  # the voice room client: WebRTC, the signalling messages, and the fake room server's peer
  libtgowt-dev libprotobuf-dev protobuf-compiler python3-websockets python3-protobuf python3-aiortc
  # the front end's page tests
  chromium
  # programs the launcher starts by name: curl asks the Steam Web API for the Workshop details
  # (and is the sign-in tests' stand-in browser), xdg-utils's xdg-open and xdg-mime open the
  # sign-in page, links and folders
  curl xdg-utils
  # the window (GTK 3 + WebKitGTK) and its tests on a virtual display
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev xvfb xauth imagemagick x11-utils
  # a light window manager for the display, and its command-line control (maximize, restore)
  openbox wmctrl
  libayatana-appindicator3-1
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [[ "$status" == ii* ]] || missing+=("$p")
done

# Node and npm run an independent A2S client in the tests; a node from another source (with its
# own npm) is kept.
if ! command -v npm >/dev/null; then missing+=(nodejs npm); fi

if ((${#missing[@]})); then
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
      # Only the packages as root: the front end's, below, belong to the one who builds.
      echo "install-deps: sudo is not installed, so the missing packages cannot be installed from here." >&2
      echo "Install them as root, then run this again:" >&2
      echo "  su -c 'apt-get update && apt-get install -y --no-install-recommends ${missing[*]}'" >&2
      exit 1
    fi
    sudo="sudo"
  fi
  echo "install-deps: installing ${missing[*]}"
  # sudo starts apt-get with an environment of its own, so the front end is passed through env:
  # a package that asks a question must not stop an unattended install.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The front end's packages, from the committed lock file, unless they were installed from a lock
# of the same content; a linked node_modules is never installed into (the step every build runs).
node "$(dirname "$0")/../ui/tools/ensure-packages.mjs"
