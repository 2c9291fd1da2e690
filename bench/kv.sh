#!/usr/bin/env bash
# Key-value set and get under load. Set beside a bare SQLite upsert with the same settings; get
# beside the transport floor (a bare cpp-httplib server answering the same body). Targets: both
# at least 0.7x.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin floor_http sqlite_floor
start_signed_in

cat >"$BENCH_TMP/set.lua" <<LUA
local n = 0
request = function()
  n = n + 1
  return wrk.format("PUT", "/api/apps/bench/kv/k" .. (n % 64), {
    ["Authorization"] = "Bearer $TOKEN", ["Content-Type"] = "application/json" },
    '{"value":"' .. string.rep("v", 256) .. '"}')
end
LUA
cat >"$BENCH_TMP/get.lua" <<LUA
wrk.headers["Authorization"] = "Bearer $TOKEN"
LUA
curl -s -X PUT -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
  -d "{\"value\":\"$(printf 'v%.0s' $(seq 256))\"}" "$LOOM/api/apps/bench/kv/k1" >/dev/null

body=$(curl -s -H "Authorization: Bearer $TOKEN" "$LOOM/api/apps/bench/kv/k1")
start_ready FLOOR FLOOR_READY "$BENCH_BIN"/floor_http "$body"

# The disk and the cores are shared: each figure is the median of rounds that alternate service
# and floor.
: >"$BENCH_TMP/rounds"
for _ in $(seq "${BENCH_ROUNDS:-3}"); do
  read -r set_rps set50 set99 < <(wrk_rps "$LOOM/api/apps/bench/kv/k1" 8 -s "$BENCH_TMP/set.lua")
  floor_set=$("$BENCH_BIN"/sqlite_floor "$BENCH_TMP/floor.db" "${BENCH_SECONDS:-5}")
  read -r get_rps get50 get99 < <(wrk_rps "$LOOM/api/apps/bench/kv/k1" 8 -s "$BENCH_TMP/get.lua")
  read -r floor_get _ _ < <(wrk_rps "$FLOOR/api/apps/bench/kv/k1" 8)
  echo "$set_rps $set50 $set99 $floor_set $get_rps $get50 $get99 $floor_get" >>"$BENCH_TMP/rounds"
done

echo "medians of ${BENCH_ROUNDS:-3} rounds of ${BENCH_SECONDS:-5} s, 8 connections"
printf "%-6s %10s %8s %8s %10s %7s\n" op rps p50_ms p99_ms floor_rps ratio
for row in "set $(col 1) $(col 2) $(col 3) $(col 4)" "get $(col 5) $(col 6) $(col 7) $(col 8)"; do
  awk -v r="$row" 'BEGIN { split(r, a, " "); printf "%-6s %10s %8s %8s %10s %7.2f\n", a[1], a[2], a[3], a[4], a[5], a[2] / a[5] }'
done
