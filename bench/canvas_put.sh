#!/usr/bin/env bash
# PUT /api/canvas/:id with a realistic document (about 500 nodes, about 1 MB) beside its floor:
# the same bytes written, fsynced and renamed by a bare program plus one SQLite insert. Once for
# one canvas saved again and again on one connection, once for 20 different canvases saved at
# the same time on 20 connections (the floor with 20 writers). Target: a save takes at most
# 1.5x its floor, so loomhall's saves/s are at least 0.67x the floor's. A second floor does the
# same save behind a bare cpp-httplib server driven like loomhall, which adds the cost of taking
# a 1 MB body over HTTP (on a fast disk most of what separates loomhall from the first floor).
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin canvas_floor
start_signed_in

doc="$BENCH_TMP/doc.json"
read -r doc_bytes doc_nodes < <(python3 bench/canvas_doc.py "$doc" "${BENCH_NODES:-500}" "${BENCH_BYTES:-1048576}")
save() {
  curl -s -o /dev/null -w '%{http_code}' -X PUT -H "Authorization: Bearer $TOKEN" \
    -H 'Content-Type: application/json' --data-binary "@$doc" "$LOOM/api/canvas/$1"
}

cat >"$BENCH_TMP/one.lua" <<LUA
local f = io.open("$doc", "rb")
wrk.method = "PUT"
wrk.body = f:read("*a")
f:close()
wrk.headers["Authorization"] = "Bearer $TOKEN"
wrk.headers["Content-Type"] = "application/json"
LUA
# One thread per connection, each saving its own canvas.
cat >"$BENCH_TMP/many.lua" <<LUA
local f = io.open("$doc", "rb")
local body = f:read("*a")
f:close()
local n = 0
function setup(thread)
  thread:set("canvas", "many-" .. n)
  n = n + 1
end
function request()
  return wrk.format("PUT", "/api/canvas/" .. canvas, {
    ["Authorization"] = "Bearer $TOKEN", ["Content-Type"] = "application/json" }, body)
end
LUA

[ "$(save one-0)" = 200 ] || { echo "first save failed" >&2; exit 1; }
for i in $(seq 0 19); do [ "$(save "many-$i")" = 200 ] || { echo "save many-$i failed" >&2; exit 1; }; done

# The disk is shared: each figure is the median of rounds that alternate service and floor.
mkdir -p "$BENCH_TMP/floor1" "$BENCH_TMP/floor20" "$BENCH_TMP/floorhttp"
start_ready FLOOR FLOOR_READY "$BENCH_BIN"/canvas_floor --serve "$BENCH_TMP/floorhttp"
: >"$BENCH_TMP/rounds"
for round in $(seq "${BENCH_ROUNDS:-3}"); do
  read -r one_rps one50 one99 < <(wrk_rps "$LOOM/api/canvas/one-0" 1 -s "$BENCH_TMP/one.lua")
  floor_one=$("$BENCH_BIN"/canvas_floor "$doc" "$BENCH_TMP/floor1" 1 "${BENCH_SECONDS:-5}")
  read -r many_rps many50 many99 < <(wrk_rps "$LOOM/api/canvas/many-0" 20 -t20 -s "$BENCH_TMP/many.lua")
  floor_many=$("$BENCH_BIN"/canvas_floor "$doc" "$BENCH_TMP/floor20" 20 "${BENCH_SECONDS:-5}")
  read -r http_one _ _ < <(wrk_rps "$FLOOR/api/canvas/one-0" 1 -s "$BENCH_TMP/one.lua")
  read -r http_many _ _ < <(wrk_rps "$FLOOR/api/canvas/many-0" 20 -t20 -s "$BENCH_TMP/many.lua")
  echo "$one_rps $one50 $one99 $floor_one $many_rps $many50 $many99 $floor_many $http_one $http_many" >>"$BENCH_TMP/rounds"
done

echo "document: $doc_bytes bytes, $doc_nodes nodes; medians of ${BENCH_ROUNDS:-3} rounds of ${BENCH_SECONDS:-5} s"
printf "%-12s %10s %8s %8s %10s %7s %10s %12s %7s\n" case saves/s p50_ms p99_ms floor/s ratio time_x http_floor/s ratio
for row in "1-canvas $(col 1) $(col 2) $(col 3) $(col 4) $(col 9)" "20-canvases $(col 5) $(col 6) $(col 7) $(col 8) $(col 10)"; do
  set -- $row
  awk -v c="$1" -v a="$2" -v p="$3" -v q="$4" -v b="$5" -v h="$6" \
    'BEGIN { printf "%-12s %10s %8s %8s %10s %7.2f %10.2f %12s %7.2f\n", c, a, p, q, b, a / b, b / a, h, a / h }'
done
