#!/usr/bin/env bash
# Builds the Windows binaries with mingw-w64 (build-windows/) and runs their tests under Wine inside
# the private test environment, whose PulseAudio server backs Wine's WASAPI. The model download
# tests use the Linux build's kiv-standin (build/), which ./test.sh builds first.
# Usage: tools/dev/windows-tests.sh [ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build="$root/build-windows"

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.toolchain.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
data=$(mktemp -d /tmp/kiv-win-standin.XXXXXX)
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$data"
}
trap cleanup EXIT

# The stand-in model server on loopback: one 3 MB model whose behaviour each test sets at run time.
standin="$root/build/tools/standin/kiv-standin"
if [ -x "$standin" ]; then
  mkdir -p "$data/models"
  head -c 3000000 /dev/urandom >"$data/models/m.bin"
  "$standin" --port 0 --data "$data" >"$data/listening" 2>"$data/standin.log" &
  standin_pid=$!
  for _ in $(seq 1 100); do grep -q '^listening on ' "$data/listening" && break; sleep 0.1; done
  url=$(sed -n 's/^listening on //p' "$data/listening")
  [ -n "$url" ] || { echo "windows-tests: kiv-standin did not start" >&2; cat "$data/standin.log" >&2; exit 1; }
  export KIV_TEST_STANDIN_URL="$url" KIV_TEST_STANDIN_DATA="$data"
else
  echo "windows-tests: no $standin (build the Linux tree first); the download tests are skipped" >&2
fi

# One Wine server for the whole run: left to itself it exits a moment after its last program, and a
# test starting just then loses its connection to it ("recvmsg: Connection reset by peer").
wineserver -k 2>/dev/null || true
wineserver -p
# Wine's first start in a fresh prefix takes a few seconds; do it once, outside the timed tests.
wine cmd /c exit >/dev/null 2>&1 || true

start=$(date +%s)
rc=0
tools/dev/test-env.sh ctest --test-dir "$build" --output-on-failure -j2 --timeout 600 "$@" || rc=$?
if [ "$rc" != 0 ] && [ -s "$build/Testing/Temporary/LastTestsFailed.log" ]; then
  # Under a loaded machine Wine now and then fails to start a program at all (the test ends in
  # milliseconds with no output). Failed tests run once more, and the log says which did.
  echo "windows-tests: rerunning once under Wine: $(cut -d: -f2 "$build/Testing/Temporary/LastTestsFailed.log" | tr '\n' ' ')" >&2
  rc=0
  tools/dev/test-env.sh ctest --test-dir "$build" --output-on-failure --timeout 600 --rerun-failed || rc=$?
fi
echo "windows-tests: $(( $(date +%s) - start )) s under Wine" >&2
exit "$rc"
