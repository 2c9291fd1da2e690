#!/usr/bin/env bash
# GET /api/health while about 1,900 bad connections are held open, beside health alone.
# Target: every health request under that load answered within 1000 ms.
source "$(dirname "$0")/lib.sh"
bench_build loomhall held_health
# The service and the load client each hold about 1,900 sockets.
ulimit -n 8192 2>/dev/null || ulimit -n "$(ulimit -Hn)"

start_ready LOOM LOOMHALL_READY "$BENCH_BIN"/loomhall --addr 127.0.0.1:0 --data-dir "$BENCH_TMP/data" \
  --home-url http://127.0.0.1:9
"$BENCH_BIN"/held_health "${LOOM##*:}"
