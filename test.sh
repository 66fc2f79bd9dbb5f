#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: ./test.sh [ctest arguments, e.g. -R journal]
set -euo pipefail
cd "$(dirname "$0")"
tools/dev/deps.sh

# The page is built first: its output is packed into the program's asset table.
if [ -f web/package.json ]; then
  (cd web && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; } && npm run build)
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

# C++ tests run inside a private PulseAudio server and a virtual display.
tools/dev/test-env.sh ctest --test-dir build --output-on-failure -j2 "$@"

# The fuzz targets replay their seed corpus under the sanitizers (their own clang build, build-fuzz).
if [ $# -eq 0 ]; then
  tools/dev/fuzz.sh --corpus
fi

# The Windows build (mingw-w64) and its tests under Wine, only when no ctest filter was given.
if [ $# -eq 0 ]; then
  tools/dev/windows-tests.sh
fi

# Page tests (unit and browser) only when no ctest filter was given.
if [ $# -eq 0 ] && [ -x web/run-tests.sh ]; then
  web/run-tests.sh
fi
