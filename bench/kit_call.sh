#!/usr/bin/env bash
# tools/call of an echo tool through the running program's kit (one keep-alive client) beside
# two floors: a bare program making the same round trip into a bare web-view page per request,
# and the bare loopback HTTP round trip of the same bytes. Target: the kit's p50 at most 1.5x
# the bridge floor's.
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"; fi
source "$(dirname "$0")/lib.sh"
bench_build QuillfenCanvas kit_bridge_floor

export APPDATA="$BENCH_TMP/roaming" QUILLFEN_FRONTEND_DIR="$ROOT/bench/kit_page"
export LOOMHALL_BASE=http://127.0.0.1:9 NO_AT_BRIDGE=1
export XDG_DATA_HOME="$BENCH_TMP/data" XDG_CACHE_HOME="$BENCH_TMP/cache" XDG_CONFIG_HOME="$BENCH_TMP/config"
"$BENCH_BIN"/QuillfenCanvas >"$BENCH_TMP/app.out" 2>"$BENCH_TMP/app.err" &
BENCH_PIDS+=($!)
card="$APPDATA/Quillfen/apps/canvas.json"
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$card" "$1"; }
for _ in $(seq 300); do
  [ -f "$card" ] && [ "$(field account 2>/dev/null)" = bench ] && break
  sleep 0.1
done
[ "$(field account 2>/dev/null)" = bench ] || { echo "the program's page did not register" >&2; exit 1; }
endpoint=$(field endpoint)
KIT_SECRET=$(field secret) KIT_ACCOUNT=bench
export KIT_SECRET KIT_ACCOUNT
lua="$ROOT/bench/kit_call.lua"
answer=$(curl -s "$endpoint/mcp" -H "Authorization: Bearer $KIT_SECRET" -H "X-Quillfen-Account: bench" \
  -H 'Content-Type: application/json' --data-binary "$(sed -n "s/^wrk.body = '\(.*\)'$/\1/p" "$lua")")
case "$answer" in *'"result"'*) ;; *) echo "tools/call failed: $answer" >&2; exit 1 ;; esac

start_ready BRIDGE FLOOR_READY "$BENCH_BIN"/kit_bridge_floor --bridge "$answer"
start_ready BARE FLOOR_READY "$BENCH_BIN"/kit_bridge_floor --bare "$answer"

# Rounds alternate program and floors, as the cores are shared.
for _ in 1 2 3; do
  read -r _ k50 k99 < <(wrk_rps "$endpoint/mcp" 1 -s "$lua")
  read -r _ b50 b99 < <(wrk_rps "$BRIDGE/mcp" 1 -s "$lua")
  read -r _ h50 h99 < <(wrk_rps "$BARE/mcp" 1 -s "$lua")
  echo "$k50 $k99 $b50 $b99 $h50 $h99" >>"$BENCH_TMP/rounds"
done
k50=$(col 1) k99=$(col 2) b50=$(col 3) b99=$(col 4) h50=$(col 5) h99=$(col 6)
printf "%-22s %10s %10s\n" "one keep-alive client" p50_ms p99_ms
printf "%-22s %10s %10s\n" "kit tools/call" "$k50" "$k99"
printf "%-22s %10s %10s\n" "bridge floor" "$b50" "$b99"
printf "%-22s %10s %10s\n" "bare HTTP" "$h50" "$h99"
awk -v k="$k50" -v b="$b50" -v h="$h50" 'BEGIN {
  printf "kit / bridge floor p50: %.2fx (target at most 1.50x)\n", k / b
  printf "kit / bare HTTP p50:    %.2fx\n", k / h
}'
