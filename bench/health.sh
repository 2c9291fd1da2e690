#!/usr/bin/env bash
# GET /api/health under load, beside the same load on a bare cpp-httplib server answering the
# same bytes. Target: at least 0.7x the floor's requests/s at 8 and at 32 connections.
source "$(dirname "$0")/lib.sh"
bench_build loomhall floor_http

start_ready LOOM LOOMHALL_READY "$BENCH_BIN"/loomhall --addr 127.0.0.1:0 --data-dir "$BENCH_TMP/data" \
  --home-url http://127.0.0.1:9
body=$(curl -s "$LOOM/api/health")
start_ready FLOOR FLOOR_READY "$BENCH_BIN"/floor_http "$body"

printf "%-6s %12s %10s %10s %12s %10s %10s %7s\n" conns loom_rps p50_ms p99_ms floor_rps p50_ms p99_ms ratio
for c in 8 32; do
  read -r lr l50 l99 < <(wrk_rps "$LOOM/api/health" "$c")
  read -r fr f50 f99 < <(wrk_rps "$FLOOR/api/health" "$c")
  ratio=$(awk -v a="$lr" -v b="$fr" 'BEGIN { printf "%.2f", a / b }')
  printf "%-6s %12s %10s %10s %12s %10s %10s %7s\n" "$c" "$lr" "$l50" "$l99" "$fr" "$f50" "$f99" "$ratio"
done
