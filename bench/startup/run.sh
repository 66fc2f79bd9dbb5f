#!/usr/bin/env bash
# Start-up of kiv-desk against a bare WebKitGTK window of the bench's own, on a virtual display of
# its own, every run with a fresh private home (so no web cache or stored state carries over).
# Run by hand, never by the tests, after `./test.sh` or the setup build (web/dist and build/):
#
#   bench/startup/run.sh [--rounds N] [--idle-ms MS] [--out FILE.jsonl]
#
# One round starts, one after another (interleaved, so a change of machine load hits every program
# alike):
#   desk        kiv-desk (its own asset table: the page built into it)
#   bare-page   the bare window loading the same built page (web/dist), at the same size
#   bare-old    the bare window loading the single-bundle page of before the page was split (built
#               by old-page.sh from git revision $KIV_BENCH_OLD_REV, by default the last one)
#   bare-line   the bare window loading a one-line page: the toolkit's own start
#   desk-old    only when KIV_BENCH_OLD_DESK names one: a kiv-desk built from an older revision
#               (with its own page), for before-and-after figures of the program itself
# and the probe (startup_probe.c) reports for each the time to the window mapped, to the first paint
# and to the settled first screen, and the memory (PSS) of the program with its web processes
# after MS (default 8000) of idle. summarise.py prints the medians and the ratios.
set -euo pipefail
# A desktop session has a session bus; without one GLib would start a bus of its own in every run.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  exec dbus-run-session -- "$0" "$@"
fi
cd "$(dirname "$0")/../.."
root=$PWD
rounds=7
idle=8000
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --idle-ms) idle=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: bench/startup/run.sh [--rounds N] [--idle-ms MS] [--out FILE.jsonl]" >&2; exit 2 ;;
  esac
done

probe=$root/build/bench/startup/bench_startup_probe
bare=$root/build/bench/startup/bench_bare_webview
desk=$root/build/shell/kiv-desk
for f in "$probe" "$bare" "$desk" "$root/web/dist/index.html"; do
  [ -e "$f" ] || { echo "startup bench: $f is missing (build the page and the tree first)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/kiv-startup-bench.XXXXXX)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Today's page as it was before it was split.
old_dist=$work/old-dist
echo "startup bench: building the single-bundle page" >&2
bench/startup/old-page.sh "$old_dist"

# A display of our own: no window manager, nothing else drawing.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "startup bench: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export NO_AT_BRIDGE=1

results=${out:-$work/results.jsonl}
: >"$results"
run_one() {
  local name=$1
  shift
  local home
  home=$(mktemp -d "$work/home.XXXXXX")
  mkdir -m 700 "$home/run"
  local line
  line=$(HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
    XDG_CACHE_HOME=$home/cache "$probe" --idle-ms "$idle" -- "$@" 2>>"$work/programs.log" || true)
  echo "{\"program\": \"$name\", \"round\": $round, ${line#\{}" >>"$results"
  echo "  $name: $line" >&2
  rm -rf "$home"
}
for round in $(seq 1 "$rounds"); do
  echo "startup bench: round $round of $rounds" >&2
  run_one desk "$desk"
  run_one bare-page "$bare" --dir "$root/web/dist" --width 1440 --height 900
  run_one bare-old "$bare" --dir "$old_dist" --width 1440 --height 900
  run_one bare-line "$bare" --static --width 1440 --height 900
  if [ -n "${KIV_BENCH_OLD_DESK:-}" ]; then run_one desk-old "$KIV_BENCH_OLD_DESK"; fi
done
python3 "$root/bench/startup/summarise.py" "$results"
