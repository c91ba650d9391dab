#!/usr/bin/env bash
# Sets everything up, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build
bash scripts/build-web.sh                         # the site the browser tests load
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)  # puppeteer-core, as the lock file pins it
ctest --test-dir build --output-on-failure -j "$(nproc)"
