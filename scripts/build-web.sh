#!/usr/bin/env bash
# Builds the site for the browser (build-web/site) with Debian's emscripten. Its data are made
# by the native build's tools, so those are brought up to date in build/ first.
set -euo pipefail
cd "$(dirname "$0")/.."
# emcc's JavaScript optimiser needs acorn, which Debian keeps in /usr/share/nodejs.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
fi
cmake --build build --target fontgen artpack adassets radmake issue
if [ ! -f build-web/build.ninja ]; then
  emcmake cmake -S . -B build-web -G Ninja -DEMAG_NATIVE_BUILD="$PWD/build" > /dev/null
fi
cmake --build build-web
