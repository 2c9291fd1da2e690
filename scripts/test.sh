#!/usr/bin/env bash
# Builds everything with the address and undefined-behaviour sanitizers, starts the servers the
# tests need (MariaDB, a display for the desktop window) and runs every test, the front end's
# unit and browser tests among them (its built page then opens in the desktop window); then the
# concurrency tests once more under the thread sanitizer. It also fails on compiler warnings, on
# files clang-format would change and on Windows forms that do not compile.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/deps.sh test

status=0
failed=()
# A failing stage does not stop the later ones; the summary at the end names it, since CI
# keeps only the tail of the output.
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@" || { status=1; failed+=("$name"); }
  echo "test: $name took $((SECONDS - start)) s" >&2
}

stage format bash scripts/check_format.sh

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DQF_TESTS=ON -DQF_SANITIZE=address,undefined -DQF_WERROR=ON -DQF_TEST_HOOKS=ON >/dev/null
stage windows bash scripts/check_windows.sh build/test
start=$SECONDS
ninja -C build/test -j"$jobs"
echo "test: build took $((SECONDS - start)) s" >&2

work=$(mktemp -d /tmp/qf-test-XXXXXX)
cleanup() {
  bash scripts/mariadb.sh stop "$work/mariadb" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

QF_TEST_MYSQL_DSN=$(bash scripts/mariadb.sh start "$work/mariadb")
export QF_TEST_MYSQL_DSN

# The front end's page: packages, format, lint, unit tests and the build that the browser tests
# and the desktop window tests open.
page_stage() { bash scripts/frontend_test.sh build/test/bin page 2>&1 | tee "$work/frontend.log"; }
stage frontend-page page_stage
if [ -f frontend/dist/index.html ]; then export QF_HOST_FRONTEND=$root/frontend/dist; fi
# The outside agent of the kit's window test: the MCP SDK client, from its lockfile.
stage kit-client npm ci --prefix quillfenAppKit/test/client --no-audit --no-fund --loglevel=error >/dev/null

# The browser tests alone: a page's dialogs and menus animate, and a machine loaded by other
# tests as well makes their waits miss.
browser_stage() { bash scripts/frontend_test.sh build/test/bin browser 2>&1 | tee -a "$work/frontend.log"; }
stage browser browser_stage

# The native tests, with the thread-sanitiser build beside them (the window tests mostly wait
# on their windows).
tsan=
if ls backend/*/*/*_concurrency_test.cpp >/dev/null 2>&1; then
  (cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DQF_TESTS=ON -DQF_SANITIZE=thread -DQF_WERROR=ON \
    -DQF_CONCURRENCY_ONLY=ON -DQF_DESKTOP=OFF >/dev/null &&
    nice ninja -C build/tsan -j"$jobs" concurrency_test) >"$work/tsan_build.log" 2>&1 &
  tsan=$!
fi
stage ctest xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir build/test -j"$jobs" --output-on-failure --timeout 600
if [ -n "$tsan" ]; then
  tsan_built() { wait "$tsan" || { cat "$work/tsan_build.log"; return 1; }; }
  stage tsan-build tsan_built
  TSAN_OPTIONS="halt_on_error=1 suppressions=$root/scripts/tsan.supp" \
    stage tsan ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600
fi

if ((${#failed[@]})); then
  echo "test: failed stages: ${failed[*]}" >&2
  if [ -s "$work/frontend.log" ]; then
    echo "test: front-end failures:" >&2
    sed 's/\x1b\[[0-9;]*m//g' "$work/frontend.log" | grep -E '^ *(✖|FAIL |×|not ok )' | grep -v '✖ failing tests' | head -40 >&2 || true
  fi
  for log in build/test/Testing/Temporary/LastTestsFailed.log build/tsan/Testing/Temporary/LastTestsFailed.log; do
    if [ -s "$log" ]; then echo "test: failed in $log:" >&2; cat "$log" >&2; fi
  done
fi
echo "test: all took $SECONDS s" >&2
exit $status
