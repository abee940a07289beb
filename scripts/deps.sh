#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tavrin needs.
# Idempotent: when every package is already installed it only checks and returns.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev lld
  # Qt 6.4 and coroutines
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-declarative-dev qt6-quick3d-dev qt6-svg-dev
  qt6-multimedia-dev qt6-tools-dev qt6-shadertools-dev libxkbcommon-dev libqt6opengl6-dev libgl-dev qcoro-qt6-dev
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-templates qml6-module-qtqml-workerscript qml6-module-quick3d
  qt6-qpa-plugins
  # libraries
  libxcb1-dev libxcb-shape0-dev libxcb-xfixes0-dev libxcb-xinput-dev nlohmann-json3-dev libssl-dev libkissfft-dev libqrencode-dev libzbar-dev libzip-dev
  # the media room client: GStreamer webrtcbin with libnice, Opus, webrtcdsp, PulseAudio; nanopb for signalling
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev libnice-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  gstreamer1.0-pulseaudio nanopb libnanopb-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # test hosts: X server, tray host, window inspection, audio; spoken test sentences
  xvfb xauth x11-utils xdotool trayer pulseaudio imagemagick espeak-ng
  # a private desktop for the window tests: a window manager and a compositing manager
  openbox xcompmgr
  # software OpenGL for Quick 3D under Xvfb (Mesa llvmpipe)
  libgl1-mesa-dri
)
# LiveKit's Node client SDK (the media room conformance test) needs node 18 or later and npm: Debian's,
# unless a node with its npm is installed already.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

# One dpkg query for all of them keeps the no-op run quick. dpkg-query exits non-zero when any of them is
# unknown or not installed; that is the normal case on a new machine, not a failure of this script.
listing=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
installed=" $(awk '$2 ~ /^ii/ { printf "%s ", $1 }' <<<"$listing")"
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
