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
# The local stand-in's port: 54321, or KIV_STANDIN_PORT when that one is taken. The page is built
# to talk to it (web/config.ts, STANDIN_URL).
STANDIN_PORT="${KIV_STANDIN_PORT:-54321}"
if ! [[ "$STANDIN_PORT" =~ ^[0-9]{1,5}$ ]] || [ "$STANDIN_PORT" -lt 1024 ] || [ "$STANDIN_PORT" -gt 65535 ]; then
  echo "run: KIV_STANDIN_PORT must be a port number from 1024 to 65535 (it is \"$STANDIN_PORT\")" >&2
  exit 2
fi
export VITE_KIV_STANDIN_PORT="$STANDIN_PORT"
if [ -f web/package.json ]; then
  (cd web && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run build)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
. tools/dev/standin-port.sh
standin_pid=""
stop_standin() {
  if [ -n "$standin_pid" ] && kill -0 "$standin_pid" 2>/dev/null; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
}
# Without a configured deployment the program talks to the stand-in: start one on loopback with
# its data in the user's data folder, or use one this user already runs there. Never a server of
# another user or another program on that port: the page would send it the user's password.
port_taken() {
  echo "run: 127.0.0.1:$STANDIN_PORT is used by $1, not by a stand-in you started;" \
    "Kiv Desk will not send your sign-in there. Stop it, or pick another port:" \
    "KIV_STANDIN_PORT=$((STANDIN_PORT == 65535 ? 54322 : STANDIN_PORT + 1)) ./run.sh" >&2
  exit 1
}
check_port() {
  case "$(standin_port_status "$STANDIN_PORT")" in
    another-user) port_taken "a program of another user" ;;
    another-program) port_taken "another program" ;;
    ours) return 0 ;;
    *) return 1 ;;
  esac
}
start_standin() {
  [ -x build/tools/standin/kiv-standin ] || return 0
  if check_port; then
    echo "run: using the stand-in already running on 127.0.0.1:$STANDIN_PORT" >&2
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
      standin_pid=""
      # Someone may have taken the port meanwhile.
      check_port >/dev/null || true
      echo "run: the stand-in did not start (see $data/standin.log); signing in will not work" >&2
      return 0
    fi
    sleep 0.1
  done
  # The port is held by the stand-in just started, not by a program that took it first.
  check_port || true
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
