#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root, or through sudo), and
# any more named as arguments.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config   # compiler and build
  libgtest-dev libbenchmark-dev                  # tests and benchmarks
  console-data                                   # the 8x16 VGA font the emulated card's ROM is made from
  libpng-dev zlib1g-dev                          # PNG pictures of the screen; reading the gzip'd font
  libsdl2-dev                                    # the window host: picture, keyboard and sound
  libspeexdsp-dev                                # resampling the FM chip's sound to the sound card's rate
  libavformat-dev libavcodec-dev libswscale-dev  # --video: FFmpeg's containers, encoders and scaling,
  libswresample-dev libavutil-dev                #   and its sound resampling
  libx11-dev                                     # the window host: whether an X window manager runs
  xvfb xauth                                     # the window test of full screen on a display without one
  ansilove                                       # an independent renderer the art format exports are checked against
  emscripten node-acorn                          # the web build (emcc; acorn for its JavaScript optimiser)
  chromium nodejs                                # the browser tests (puppeteer-core drives Chromium)
  nginx-light                                    # the test of the shipped nginx example (host/web/nginx.conf)
  inetutils-telnet systemd                       # the door's test: a telnet client, systemd-socket-activate
  "$@"                                           # what the caller adds (CI: clang, packaging)
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm for the browser tests' driver: Debian packages it apart from nodejs, other builds of
# nodejs bring their own (and conflict with Debian's).
command -v npm > /dev/null || missing+=(npm)
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
