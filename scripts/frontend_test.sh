#!/usr/bin/env bash
# Front-end stage of the test command: installs the locked packages, checks formatting and lint
# (of the page and of the kit's test client), runs the unit tests, builds the page and runs the
# browser tests in headless Chromium against a loomhall and the account stand-in that the tests
# start.
# Usage: scripts/frontend_test.sh [BIN_DIR]   (BIN_DIR holds loomhall and loomhall-standin;
#        default build/test/bin, as the C++ test build leaves them)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin_dir=$(cd "${1:-build/test/bin}" && pwd)
for b in loomhall loomhall-standin; do
  [ -x "$bin_dir/$b" ] || { echo "frontend_test: $bin_dir/$b is missing (build it first)" >&2; exit 2; }
done
export QF_BIN_DIR=$bin_dir
export QF_SHOTS_DIR=${QF_SHOTS_DIR:-$root/build/frontend-shots}

cd frontend
npm ci --no-audit --no-fund --loglevel=error
# A style or lint finding fails the stage but does not stop the tests from running.
status=0
npm run -s format:check || status=1
npm run -s lint || status=1
npx vitest run
npm run build
# Each browser file starts its own services and browser on free ports; with cores to spare two
# run at once (a 2-core machine keeps them one at a time).
node --test --test-concurrency=$(($(nproc) >= 6 ? 2 : 1)) e2e/
echo "frontend_test: screenshots in $QF_SHOTS_DIR" >&2
exit $status
