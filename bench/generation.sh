#!/usr/bin/env bash
# Generations under load. (1) POST /api/generations with n=4 against an instant gateway at 8
# connections, beside a bare cpp-httplib server storing the same rows in SQLite: floor 0.7x.
# (2) GET /api/health while 200 runs wait on a slow gateway, beside its idle requests/s: floor
# 0.8x. (3) The archiving figure of bench/archive.sh, when that script exists.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin generation_floor floor_http
start_signed_in
GATEWAY=/api/v1/model-gateway/v1/images/generations
script() {
  curl -s -o /dev/null -X POST "$STANDIN/_standin/scripts" -H 'Content-Type: application/json' -d "$1"
}
reset() {
  curl -s -o /dev/null -X DELETE "$STANDIN/_standin/scripts"
  curl -s -o /dev/null -X DELETE "$STANDIN/_standin/requests"
}

cat >"$BENCH_TMP/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"type":"image","model":"seedream-4.0","prompt":"一只猫","params":{"n":4}}'
wrk.headers["Authorization"] = "Bearer $TOKEN"
wrk.headers["Content-Type"] = "application/json"
LUA
start_ready FLOOR FLOOR_READY "$BENCH_BIN"/generation_floor "$BENCH_TMP/floor.db"

: >"$BENCH_TMP/rounds"
for round in $(seq "${BENCH_ROUNDS:-3}"); do
  # Instant gateway: every call answers at once with no images, so each run ends failed after
  # the same work a success takes up to archiving.
  script '{"method":"POST","path":"'$GATEWAY'","status":200,"body":"{\"data\":[]}","times":100000000}'
  read -r lr l50 l99 < <(wrk_rps "$LOOM/api/generations" 8 -s "$BENCH_TMP/post.lua")
  read -r fr _ _ < <(wrk_rps "$FLOOR/api/generations" 8 -s "$BENCH_TMP/post.lua")
  reset
  echo "$lr $l50 $l99 $fr" >>"$BENCH_TMP/rounds"
done
echo "POST /api/generations, n=4, 8 connections; medians of ${BENCH_ROUNDS:-3} rounds"
printf "%12s %8s %8s %12s %7s %7s\n" loom_rps p50_ms p99_ms floor_rps ratio floor
awk -v a="$(col 1)" -v p="$(col 2)" -v q="$(col 3)" -v b="$(col 4)" \
  'BEGIN { printf "%12s %8s %8s %12s %7.2f %7s\n", a, p, q, b, a / b, "0.70" }'

# Health idle, then with 200 runs held by a gateway that answers after a minute.
read -r idle _ _ < <(wrk_rps "$LOOM/api/health" 8)
script '{"method":"POST","path":"'$GATEWAY'","status":200,"body":"{\"data\":[]}","delay_ms":60000,"times":200}'
for i in $(seq 200); do
  curl -s -o /dev/null -X POST "$LOOM/api/generations" -H "Authorization: Bearer $TOKEN" \
    -H 'Content-Type: application/json' -d '{"type":"image","model":"m","params":{"n":1}}'
done
read -r busy b50 b99 < <(wrk_rps "$LOOM/api/health" 8)
echo "GET /api/health, 8 connections, idle vs 200 runs waiting on the gateway"
printf "%12s %12s %8s %8s %7s %7s\n" idle_rps busy_rps p50_ms p99_ms ratio floor
awk -v a="$busy" -v b="$idle" -v p="$b50" -v q="$b99" \
  'BEGIN { printf "%12s %12s %8s %8s %7.2f %7s\n", b, a, p, q, a / b, "0.80" }'

if [ -x bench/archive.sh ]; then bench/archive.sh; fi
