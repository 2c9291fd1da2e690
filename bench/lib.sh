# Shared pieces of the load scripts: build, start a program and read its ready line, run wrk.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
BENCH_TMP=$(mktemp -d /tmp/qf-bench-XXXXXX)
BENCH_PIDS=()
bench_cleanup() {
  for p in "${BENCH_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$BENCH_TMP"
}
trap bench_cleanup EXIT

# A build folder of their own: the run command's build/ and the tests' build/test keep their
# settings.
BENCH_BUILD=$ROOT/build/bench
BENCH_BIN=$BENCH_BUILD/bin
# QF_BIN_DIR: a prebuilt tree; used instead of building when it holds every program asked for.
# (The page benches take BENCH_CPU_SLOWDOWN=N: the page's main thread N times slower.)
bench_build() {
  if [ -n "${QF_BIN_DIR:-}" ]; then
    local t ok=1
    for t in "$@"; do [ -x "$QF_BIN_DIR/$t" ] || ok=0; done
    if [ "$ok" = 1 ]; then BENCH_BIN=$QF_BIN_DIR; return 0; fi
  fi
  command -v wrk >/dev/null || bash scripts/deps.sh test
  cmake -S . -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQF_BENCH=ON >/dev/null
  ninja -C "$BENCH_BUILD" -j"$(nproc)" "$@" >/dev/null
}

# start_ready VAR PREFIX cmd...: starts cmd, waits for "PREFIX url" on stdout, sets VAR=url.
start_ready() {
  local var=$1 prefix=$2; shift 2
  local out="$BENCH_TMP/$var.out"
  "$@" >"$out" 2>"$BENCH_TMP/$var.err" &
  BENCH_PIDS+=($!)
  for _ in $(seq 300); do
    if grep -q "^$prefix " "$out"; then
      printf -v "$var" '%s' "$(sed -n "s/^$prefix //p" "$out" | head -1)"
      return 0
    fi
    sleep 0.05
  done
  echo "$* did not become ready" >&2
  cat "$BENCH_TMP/$var.err" >&2
  return 1
}

# wrk_rps URL CONNECTIONS [wrk args...]: prints "rps p50 p99" (latencies in ms).
wrk_rps() {
  local url=$1 conns=$2; shift 2
  local threads=$(( conns < 4 ? conns : 4 ))
  wrk -t"$threads" -c"$conns" -d"${BENCH_SECONDS:-5}s" --latency "$@" "$url" >"$BENCH_TMP/wrk.txt"
  awk '
    function ms(v) { if (v ~ /us$/) return v/1000; if (v ~ /ms$/) return v+0; if (v ~ /s$/) return v*1000; return v }
    /Requests\/sec/ { rps = $2 }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    END { printf "%.0f %.3f %.3f\n", rps, p50, p99 }' "$BENCH_TMP/wrk.txt"
}

# start_signed_in: starts the stand-in and loomhall, signs in; sets LOOM (base URL) and TOKEN.
start_signed_in() {
  start_ready STANDIN STANDIN_READY "$BENCH_BIN"/loomhall-standin --addr 127.0.0.1:0
  start_ready LOOM LOOMHALL_READY "$BENCH_BIN"/loomhall --addr 127.0.0.1:0 --data-dir "$BENCH_TMP/data" \
    --home-url "$STANDIN" --projects-dir "$BENCH_TMP/projects"
  TOKEN=$(curl -s -X POST "$LOOM/api/auth/login/password" -H 'Content-Type: application/json' \
    -d '{"phone":"13800000001","password":"demo-pass-1"}' | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  [ -n "$TOKEN" ] || { echo "sign-in failed" >&2; return 1; }
  LOOM_PID=${BENCH_PIDS[-1]}
}

# rss_kb PID FIELD: VmRSS or VmHWM of a process in KiB.
rss_kb() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }

# seconds CMD...: wall time of a command in seconds.
seconds() {
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null
  e=$(date +%s.%N)
  awk -v a="$s" -v b="$e" 'BEGIN { printf "%.3f", b - a }'
}

# The disk and cores are shared, so figures are medians of rounds that alternate service and
# floor: each round appends one line of numbers to $BENCH_TMP/rounds, and `col N` gives the
# median of column N over the rounds.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { awk -v c="$1" '{ print $c }' "$BENCH_TMP/rounds" | median; }
