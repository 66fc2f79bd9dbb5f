#!/usr/bin/env bash
# Builds the page as it was before it was split (one bundle holding every screen, the coach and all
# fonts) from that revision's own sources and locked dependencies, into OUT_DIR. npm's cache makes
# this quick after the first time.
#   bench/startup/old-page.sh OUT_DIR [REVISION]
set -euo pipefail
out=$(realpath -m "${1:?usage: old-page.sh OUT_DIR [REVISION]}")
cd "$(dirname "$0")/../.."
# The last revision whose page was one bundle.
rev=${2:-${KIV_BENCH_OLD_REV:-d99c1599a84091e025bb264214f2a7e6739403ac}}
src=$(mktemp -d /tmp/kiv-old-page.XXXXXX)
trap 'rm -rf "$src"' EXIT
git archive "$rev" web config | tar -x -C "$src"
(cd "$src/web" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error >/dev/null &&
  npx vite build --outDir "$out" --emptyOutDir --logLevel error)
