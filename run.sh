#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kiv Desk.
set -euo pipefail
cd "$(dirname "$0")"
# --demo: the stand-in gets the demo book and gives new accounts the admin role (both views), with
# its data in a folder of its own so the demo never seeds a real book.
standin_args=()
standin_data="${XDG_DATA_HOME:-$HOME/.local/share}/kiv-standin"
if [ "${1:-}" = "--demo" ]; then
  shift
  standin_args=(--seed demo --set auth.new_role=admin)
  standin_data="${standin_data}-demo"
fi
tools/dev/deps.sh
if [ -f web/package.json ]; then
  (cd web && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run build)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
# The page's default backend is the local stand-in on this port (web/config.ts, STANDIN_URL).
STANDIN_PORT=54321
standin_pid=""
stop_standin() {
  if [ -n "$standin_pid" ] && kill -0 "$standin_pid" 2>/dev/null; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
}
# Without a configured deployment the program talks to the stand-in: start one on loopback with
# its data in the user's data folder, unless one already answers there.
start_standin() {
  [ -x build/tools/standin/kiv-standin ] || return 0
  if curl -fsS --max-time 2 "http://127.0.0.1:$STANDIN_PORT/health" >/dev/null 2>&1; then
    echo "run: using the stand-in already answering on 127.0.0.1:$STANDIN_PORT" >&2
    return 0
  fi
  local data="$standin_data"
  mkdir -p "$data" && chmod 700 "$data"
  build/tools/standin/kiv-standin --host 127.0.0.1 --port "$STANDIN_PORT" --data "$data" ${standin_args[@]+"${standin_args[@]}"} \
    >"$data/standin.log" 2>&1 &
  standin_pid=$!
  trap stop_standin EXIT
  trap 'stop_standin; exit 130' INT TERM
  for _ in $(seq 1 50); do
    curl -fsS --max-time 1 "http://127.0.0.1:$STANDIN_PORT/health" >/dev/null 2>&1 && break
    if ! kill -0 "$standin_pid" 2>/dev/null; then
      echo "run: the stand-in did not start (see $data/standin.log); signing in will not work" >&2
      standin_pid=""
      return 0
    fi
    sleep 0.1
  done
  echo "run: stand-in backend on http://127.0.0.1:$STANDIN_PORT (data in $data)${standin_args[*]:+, demo book, new accounts are admins}" >&2
}
if [ -x build/shell/kiv-desk ]; then
  start_standin
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display found; starting Kiv Desk under a virtual display (xvfb-run)" >&2
    xvfb-run -a -s "-screen 0 1920x1080x24" build/shell/kiv-desk "$@"
  else
    build/shell/kiv-desk "$@"
  fi
  exit $?
fi
echo "run: the desktop window is not built yet; starting the note-taker tool (JSON lines on stdin)" >&2
exec build/tools/notetaker_cli/kiv-notetaker "$@"
