#!/usr/bin/env bash
# Front-end stage of the test command: installs the locked packages, checks formatting and lint
# (of the page and of the kit's test client), runs the unit tests, builds the page and runs the
# browser tests in headless Chromium against a loomhall and the account stand-in that the tests
# start.
# Usage: scripts/frontend_test.sh [BIN_DIR] [PART]   (BIN_DIR holds loomhall and
#        loomhall-standin; default build/test/bin, as the C++ test build leaves them. PART:
#        "page" for the packages, format, lint, unit tests and the build; "browser" for the
#        browser tests of a page built before; both by default)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin_dir=$(cd "${1:-build/test/bin}" && pwd)
for b in loomhall loomhall-standin; do
  [ -x "$bin_dir/$b" ] || { echo "frontend_test: $bin_dir/$b is missing (build it first)" >&2; exit 2; }
done
export QF_BIN_DIR=$bin_dir
export QF_SHOTS_DIR=${QF_SHOTS_DIR:-$root/build/frontend-shots}

part=${2:-all}
case $part in page | browser | all) ;; *) echo "frontend_test: no part named $part" >&2; exit 2 ;; esac

cd frontend
status=0
if [ "$part" != browser ]; then
  npm ci --no-audit --no-fund --loglevel=error
  # Style and lint run beside the unit tests (each takes one core). A finding fails the stage
  # but does not stop the tests from running.
  checks=$(mktemp -d)
  for check in format:check lint; do
    (npm run -s "$check" >"$checks/$check" 2>&1 && touch "$checks/$check.ok") &
  done
  unit=0
  npx vitest run || unit=$?
  wait
  for check in format:check lint; do
    cat "$checks/$check"
    [ -f "$checks/$check.ok" ] || status=1
  done
  rm -rf "$checks"
  if ((unit)); then exit "$unit"; fi
  npm run build
fi
if [ "$part" != page ]; then
  [ -f dist/index.html ] || { echo "frontend_test: the page is not built (run the page part first)" >&2; exit 2; }
  # Each browser file starts its own services and browser on free ports; with cores to spare two
  # run at once (a 2-core machine keeps them one at a time).
  node --test --test-concurrency=$(($(nproc) >= 6 ? 2 : 1)) e2e/
  echo "frontend_test: screenshots in $QF_SHOTS_DIR" >&2
fi
exit $status
