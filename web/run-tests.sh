#!/usr/bin/env bash
# The page's tests: Vitest unit tests, then browser tests (playwright-core driving Debian's
# chromium against the built page served by kiv-standin). Run by ./test.sh after the C++ build.
set -euo pipefail
cd "$(dirname "$0")"
[ -d node_modules ] || npm ci --no-audit --no-fund
[ -f dist/index.html ] || npm run build
npx vitest run
node --test --test-concurrency=1 --test-timeout=300000 e2e/
