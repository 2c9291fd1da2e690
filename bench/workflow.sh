#!/usr/bin/env bash
# The workflow queue's hand-over: how long the queue stands still between one run's end and the
# next queued run's start, beside its floor (the three row writes the hand-over needs, by a bare
# program: bench/workflow_floor.cpp). Target: within the floor + 10 ms.
#
# Each round posts 1 + BENCH_QUEUED one-step generate runs at once. The first run's gateway call
# is held for HOLD_MS so that the others queue up behind it; every later call answers at once.
# The gateway calls then arrive at the stand-in one after another, and the stand-in's request log
# stamps each arrival. A gap is the time from one call's reply to the next call's arrival: for
# the held call its arrival + HOLD_MS, for an instant one its arrival (its reply, some 0.1 ms, is
# counted in the gap). So the figure includes, besides the hand-over's three row writes and the
# slot's passing: the reply's way back, the generation's closing write and call-log line of the
# ending run, the generation's opening write of the next run and the request's way out. The
# gateway answers no images, so each run ends "error"; the hand-over is the same for every end.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin workflow_floor
start_signed_in
GATEWAY=/api/v1/model-gateway/v1/images/generations
QUEUED=${BENCH_QUEUED:-8}
HOLD_MS=${BENCH_HOLD_MS:-500}
RUN='{"steps":[{"id":"s1","kind":"generate","type":"image","model":"seedream-4.0","prompt":"一只猫","params":{"n":1}}]}'
script() {
  curl -sf -o /dev/null -X POST "$STANDIN/_standin/scripts" -H 'Content-Type: application/json' -d "$1"
}
now_us() { echo $(($(date +%s%N) / 1000)); }

# hand_over: one round; prints the median gap in ms.
hand_over() {
  curl -sf -o /dev/null -X DELETE "$STANDIN/_standin/scripts"
  curl -sf -o /dev/null -X DELETE "$STANDIN/_standin/requests"
  script '{"method":"POST","path":"'$GATEWAY'","status":200,"body":"{\"data\":[]}","delay_ms":'"$HOLD_MS"',"times":1}'
  script '{"method":"POST","path":"'$GATEWAY'","status":200,"body":"{\"data\":[]}","times":'"$QUEUED"'}'
  local i last=""
  for i in $(seq $((QUEUED + 1))); do
    last=$(curl -sf -X POST "$LOOM/api/workflow-runs" -H "Authorization: Bearer $TOKEN" \
      -H 'Content-Type: application/json' -d "$RUN" | jq -r .id)
  done
  local posted
  posted=$(now_us)
  for _ in $(seq 600); do
    [ "$(curl -sf "$LOOM/api/workflow-runs/$last" -H "Authorization: Bearer $TOKEN" | jq -r .status)" != running ] && break
    sleep 0.05
  done
  curl -sf "$STANDIN/_standin/requests?path=$GATEWAY" >"$BENCH_TMP/calls.json"
  jq -r --argjson n $((QUEUED + 1)) --argjson hold "$HOLD_MS" --argjson posted "$posted" '
    [.requests[] | select(.method == "POST")] | sort_by(.seq) | map(.at_us) as $t
    | if ($t | length) != $n then error("\($t | length) gateway calls, want \($n)")
      elif $posted > $t[0] + $hold * 1000 then error("the runs were not all queued behind the held call: raise BENCH_HOLD_MS")
      else [range(1; $n) | ($t[.] - $t[. - 1] - (if . == 1 then $hold * 1000 else 0 end)) / 1000] | .[]
      end' "$BENCH_TMP/calls.json" | median
}

: >"$BENCH_TMP/rounds"
for round in $(seq "${BENCH_ROUNDS:-5}"); do
  gap=$(hand_over)
  floor=$("$BENCH_BIN"/workflow_floor "$BENCH_TMP/floor-$round.db" "$QUEUED" | awk '/^FLOOR_MS/ { print $2 }')
  [ -n "$gap" ] && [ -n "$floor" ] || { echo "round $round failed" >&2; exit 1; }
  echo "$gap $floor" >>"$BENCH_TMP/rounds"
done
echo "workflow hand-over, $QUEUED queued one-step runs per round; medians of ${BENCH_ROUNDS:-5} rounds"
printf "%10s %10s %12s\n" gap_ms floor_ms target_ms
awk -v g="$(col 1)" -v f="$(col 2)" 'BEGIN { printf "%10.3f %10.3f %12.3f\n", g, f, f + 10 }'
