#!/usr/bin/env bash
# The libFuzzer targets (tests/fuzz), built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in their own build folder (build-fuzz).
#
#   tools/dev/fuzz.sh [SECONDS]   fuzzes every target, SECONDS in all (default 600), split evenly;
#                                 new inputs go to build-fuzz/corpus/NAME, crashes to
#                                 build-fuzz/crashes/ (copy each into tests/fuzz/corpus/NAME once
#                                 it is fixed)
#   tools/dev/fuzz.sh --corpus    runs each target once over its seed corpus: a fast regression
#                                 check, run by ./test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
mode=fuzz
total=600
case "${1:-}" in
  --corpus) mode=corpus ;;
  "") ;;
  *[!0-9]*) echo "usage: tools/dev/fuzz.sh [SECONDS] | --corpus" >&2; exit 2 ;;
  *) total=$1 ;;
esac

flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_FUZZ=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
fi
mapfile -t names < <(ls tests/fuzz/*_fuzz.cpp | sed -E 's#.*/(.*)_fuzz\.cpp#\1#')
nice -n 10 cmake --build build-fuzz -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target "${names[@]/#/kiv_fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan.supp
common=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=20)
status=0
if [ "$mode" = corpus ]; then
  for n in "${names[@]}"; do
    mapfile -t seeds < <(find "tests/fuzz/corpus/$n" -type f | sort)
    if ! "build-fuzz/tests/fuzz/kiv_fuzz_$n" "${common[@]}" "${seeds[@]}" >"build-fuzz/corpus-$n.log" 2>&1; then
      echo "fuzz corpus: $n FAILED (build-fuzz/corpus-$n.log)" >&2
      tail -30 "build-fuzz/corpus-$n.log" >&2
      status=1
    else
      echo "fuzz corpus: $n ok (${#seeds[@]} inputs)"
    fi
  done
  exit $status
fi

each=$(( total / ${#names[@]} ))
[ "$each" -ge 1 ] || each=1
mkdir -p build-fuzz/crashes
for n in "${names[@]}"; do
  mkdir -p "build-fuzz/corpus/$n"
  log="build-fuzz/fuzz-$n.log"
  if ! nice -n 10 "build-fuzz/tests/fuzz/kiv_fuzz_$n" "${common[@]}" -max_total_time="$each" -print_final_stats=1 \
      -artifact_prefix="build-fuzz/crashes/$n-" "build-fuzz/corpus/$n" "tests/fuzz/corpus/$n" >"$log" 2>&1; then
    echo "fuzz: $n FOUND A FAULT (see $log and build-fuzz/crashes/)" >&2
    status=1
  fi
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo "?")
  echo "fuzz: $n: $runs executions in ${each}s"
done
exit $status
