#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when missing.
# Usage: scripts/deps.sh run|test
set -euo pipefail

build_pkgs=(build-essential cmake ninja-build pkg-config git
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libmariadb-dev libcurl4-openssl-dev
  libzip-dev zlib1g-dev libssl-dev libsodium-dev libvips-dev libwebkit2gtk-4.1-dev libgtk-3-dev libxtst-dev)
# The web view plays video and speech through GStreamer: MP4 (H.264/AAC), MP3 and WAV need the
# demuxers and parsers of -good and -bad, the decoders of -libav, and -bad's fakevideosink.
# minisign makes the demo's update key (scripts/run.sh).
run_pkgs=(ffmpeg xvfb xauth fonts-noto-cjk minisign gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-gl)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev mariadb-server sqlite3 wrk imagemagick
  clang-format-14 g++-mingw-w64-x86-64 python3 xclip xdotool)
# The front end's browser tests: Debian's Chromium (driven by playwright-core) and CJK fonts.
# Its build and Vitest need node and npm, which the machine has.
frontend_pkgs=(chromium fonts-noto-cjk)

pkgs=("${build_pkgs[@]}" "${run_pkgs[@]}")
if [ "${1:-run}" = "test" ]; then pkgs+=("${test_pkgs[@]}" "${frontend_pkgs[@]}"); fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
command -v npm >/dev/null || { echo "deps: node and npm are needed for the front end" >&2; exit 1; }
