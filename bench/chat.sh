#!/usr/bin/env bash
# Streamed chat: time to the first event through loomhall beside the stand-in's own first event to
# a direct client, for the same stream (first event after 50 ms, then one every 50 ms), with 1
# and 16 streams at once; gzip-accepting clients, as a browser is. Target: at most 1.25x direct.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
start_signed_in
BODY='{"model":"qwen3.7-plus","stream":true,"messages":[{"role":"user","content":"你好"}],"standin":{"pieces":["一","二","三","四"],"interval_ms":50}}'
GATEWAY="$STANDIN/api/v1/model-gateway/v1/chat/completions"

# first_event URL TOKEN N: the median time in ms until the first event line of each of N
# streams started together (headers alone do not count: loomhall sends them with the first event).
first_event() {
  local url=$1 token=$2 n=$3 i
  : >"$BENCH_TMP/ttfb"
  for i in $(seq "$n"); do
    (
      s=$(date +%s%N)
      curl -sN --compressed -X POST "$url" -H "Authorization: Bearer $token" \
        -H 'Content-Type: application/json' -H 'Accept: text/event-stream' -d "$BODY" |
        { IFS= read -r _; e=$(date +%s%N); echo $(( (e - s) / 1000 )) >>"$BENCH_TMP/ttfb"; cat >/dev/null; }
    ) &
  done
  wait
  awk '{ print $1 / 1000 }' "$BENCH_TMP/ttfb" | median
}

printf "%8s %12s %12s %7s %7s\n" streams loom_ms direct_ms ratio target
for n in 1 16; do
  : >"$BENCH_TMP/rounds"
  for round in $(seq "${BENCH_ROUNDS:-5}"); do
    echo "$(first_event "$LOOM/api/chat/completions" "$TOKEN" "$n") $(first_event "$GATEWAY" demo-token-10001 "$n")" \
      >>"$BENCH_TMP/rounds"
  done
  awk -v n="$n" -v a="$(col 1)" -v b="$(col 2)" \
    'BEGIN { printf "%8d %12.1f %12.1f %7.2f %7s\n", n, a, b, a / b, "1.25" }'
done
