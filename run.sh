#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kiv Desk.
set -euo pipefail
cd "$(dirname "$0")"
tools/dev/deps.sh
if [ -f web/package.json ]; then
  (cd web && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run build)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
if [ -x build/shell/kiv-desk ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display found; starting Kiv Desk under a virtual display (xvfb-run)" >&2
    exec xvfb-run -a -s "-screen 0 1920x1080x24" build/shell/kiv-desk "$@"
  fi
  exec build/shell/kiv-desk "$@"
fi
echo "run: the desktop window is not built yet; starting the note-taker tool (JSON lines on stdin)" >&2
exec build/tools/notetaker_cli/kiv-notetaker "$@"
