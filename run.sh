#!/usr/bin/env bash
# Sets everything up, builds, and starts the reader on the sample issue.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build
if [ "${1:-}" = "--web" ]; then
  # The site for the browser, served on a local port (EMAG_PORT, 8080 unless set).
  bash scripts/build-web.sh
  exec node host/web/serve.js build-web/site "${EMAG_PORT:-8080}"
fi
cd build/issue
exec ../bin/reader "$@"
