#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: ./test.sh [ctest arguments, e.g. -R journal]   (with arguments: only those C++ tests)
#
# After the page and the main tree are built, the independent stages run side by side, as many at a
# time as the cores allow: the page's tests (Vitest and the browser tests), the C++ tests, the
# Windows build with its tests under Wine, and the fuzz targets' corpus replay (their own clang
# build). Each stage writes its own log under build/test-logs/; the log of a stage that fails is
# printed in full at the end, and any failed stage fails the script.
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
if [ $# -gt 0 ]; then
  exec tools/dev/test-env.sh ctest --test-dir build --output-on-failure -j2 "$@"
fi

# Stages side by side: four on a large machine, two on a small one (a build beside the browser
# tests, which mostly wait). Each build inside a stage gets its share of the cores.
cores=$(nproc)
if [ "$cores" -ge 8 ]; then slots=4; elif [ "$cores" -ge 2 ]; then slots=2; else slots=1; fi
share=$(( cores / slots ))
[ "$share" -ge 1 ] || share=1
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$share}

logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
names=()
started=$(date +%s)

stage() {
  local name=$1
  shift
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n 2>/dev/null || true; done
  names+=("$name")
  echo "test.sh: $name started"
  (
    t0=$(date +%s)
    rc=0
    "$@" </dev/null >"$logs/$name.log" 2>&1 || rc=$?
    echo "$rc $(( $(date +%s) - t0 ))" >"$logs/$name.status"
    if [ "$rc" = 0 ]; then
      echo "test.sh: $name passed ($(( $(date +%s) - t0 )) s)"
    else
      echo "test.sh: $name FAILED ($(( $(date +%s) - t0 )) s, exit $rc)"
    fi
  ) &
}

# Longest first.
if [ -x web/run-tests.sh ]; then stage page web/run-tests.sh; fi
stage cpp tools/dev/test-env.sh ctest --test-dir build --output-on-failure -j2
stage windows tools/dev/windows-tests.sh
stage fuzz tools/dev/fuzz.sh --corpus
wait

failed=()
for n in "${names[@]}"; do
  read -r rc _ <"$logs/$n.status" 2>/dev/null || rc=1
  [ "$rc" = 0 ] || failed+=("$n")
done
for n in "${failed[@]}"; do
  echo
  echo "==================== $n: $logs/$n.log ===================="
  cat "$logs/$n.log"
done
echo
for n in "${names[@]}"; do
  read -r rc secs <"$logs/$n.status" 2>/dev/null || { rc=1; secs=?; }
  printf 'test.sh: %-8s %s (%s s)\n' "$n" "$([ "$rc" = 0 ] && echo passed || echo FAILED)" "$secs"
done
echo "test.sh: stages took $(( $(date +%s) - started )) s side by side ($slots at a time on $cores cores)"

# One count over every runner's own closing lines (CTest, Vitest, node's test runner); a CTest
# stage that reran its failed tests counts its first run's total and its rerun's failures.
strip() { sed 's/\x1b\[[0-9;]*m//g' "$1" 2>/dev/null; }
pass=0 fail=0
for n in cpp windows; do
  read -r p f < <(strip "$logs/$n.log" | awk '/tests passed, [0-9]+ tests? failed out of/ {f=$4; if (t == "") t=$NF} END {if (t != "") print t-f, f; else print 0, 0}')
  pass=$((pass + p)) fail=$((fail + f))
done
read -r p f < <(strip "$logs/page.log" | awk '
  /^ *Tests +[0-9]+/ {for (i = 1; i <= NF; i++) {if ($(i+1) == "passed") vp = $i; if ($(i+1) == "failed") vf = $i}}
  /^# pass / {np = $3} /^# fail / {nf = $3}
  END {print vp + np, vf + nf}')
pass=$((pass + p)) fail=$((fail + f))
echo "tests: $pass passed, $fail failed"
[ ${#failed[@]} -eq 0 ]
