#!/usr/bin/env bash
# Key-value set and get under load. Set beside a bare SQLite upsert with the same settings; get
# beside the transport floor (a bare cpp-httplib server). Targets: both at least 0.7x.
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
  -d '{"value":"x"}' "$LOOM/api/apps/bench/kv/k1" >/dev/null

read -r set_rps set50 set99 < <(wrk_rps "$LOOM/api/apps/bench/kv/k1" 8 -s "$BENCH_TMP/set.lua")
floor_set=$(build/bin/sqlite_floor "$BENCH_TMP/floor.db" "${BENCH_SECONDS:-5}")
body=$(curl -s -H "Authorization: Bearer $TOKEN" "$LOOM/api/apps/bench/kv/k1")
read -r get_rps get50 get99 < <(wrk_rps "$LOOM/api/apps/bench/kv/k1" 8 -s "$BENCH_TMP/get.lua")
start_ready FLOOR FLOOR_READY build/bin/floor_http "$body"
read -r floor_get f50 f99 < <(wrk_rps "$FLOOR/api/apps/bench/kv/k1" 8)

printf "%-6s %10s %8s %8s %10s %7s\n" op rps p50_ms p99_ms floor_rps ratio
awk -v a="$set_rps" -v b="$floor_set" -v p="$set50" -v q="$set99" 'BEGIN { printf "%-6s %10s %8s %8s %10s %7.2f\n", "set", a, p, q, b, a / b }'
awk -v a="$get_rps" -v b="$floor_get" -v p="$get50" -v q="$get99" 'BEGIN { printf "%-6s %10s %8s %8s %10s %7.2f\n", "get", a, p, q, b, a / b }'
