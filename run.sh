#!/usr/bin/env bash
# Sets everything up, builds, and starts the reader on the sample issue.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build
cd build/issue
exec ../bin/reader "$@"
