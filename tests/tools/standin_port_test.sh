#!/usr/bin/env bash
# Who holds the stand-in's port, as ./run.sh decides before it adopts a server there: a real
# kiv-standin of this user, another program of this user, a kiv-standin of another user, nobody.
# Usage: standin_port_test.sh SOURCE_DIR BINARY_DIR
set -euo pipefail
src=$1
bin=$2
. "$src/tools/dev/standin-port.sh"
work=$(mktemp -d /tmp/kiv-standin-port-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

# Starts a kiv-standin (as the given user, or this one) on a free port, left in $port. (Not run in
# a command substitution: the server must be this shell's child, so the cleanup can stop it.)
start_standin() {
  local as=$1 out="$work/standin-$RANDOM.out" data="$work/data-$RANDOM"
  mkdir -p "$data"
  local cmd=("$bin/tools/standin/kiv-standin" --port 0 --data "$data")
  if [ -n "$as" ]; then
    chown "$as" "$data"
    cmd=(setpriv --reuid="$as" --regid="$as" --clear-groups "${cmd[@]}")
  fi
  "${cmd[@]}" >"$out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    if grep -q '127.0.0.1:[0-9]*' "$out" 2>/dev/null; then
      port=$(grep -o '127.0.0.1:[0-9]*' "$out" | head -1 | cut -d: -f2)
      return
    fi
    sleep 0.05
  done
  echo "kiv-standin did not start: $(cat "$out")" >&2
  exit 1
}

# Another program of this user listening on 127.0.0.1, its port left in $port.
start_listener() {
  local out="$work/listener-$RANDOM.out"
  python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(60)' >"$out" &
  pids+=($!)
  for _ in $(seq 1 100); do
    [ -s "$out" ] && { port=$(head -1 "$out"); return; }
    sleep 0.05
  done
  exit 1
}

expect() {
  local name=$1 port=$2 want=$3 got
  got=$(standin_port_status "$port")
  if [ "$got" = "$want" ]; then
    echo "ok: $name: $got"
  else
    echo "FAIL: $name: port $port is \"$got\", expected \"$want\""
    failures=$((failures + 1))
  fi
}

free_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
expect "nothing listening" "$free_port" free
port=""
start_standin ""
expect "a stand-in of this user" "$port" ours
start_listener
expect "another program of this user" "$port" another-program
if [ "$(id -u)" = 0 ]; then
  start_standin 65534
  expect "a stand-in of another user" "$port" another-user
else
  echo "skipped: a stand-in of another user (needs root to start one)"
fi
exit $((failures > 0))
