#!/usr/bin/env bash
# The home page with 500 official and 48 community templates: from "返回主页" to 40 market cards
# (target at most 3x a floor page drawing the same lists as plain cards), then the market scrolled
# by the wheel (frame-time p95 at most 1.5x the floor's). Prints times, p50/p95, ratios.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
node frontend/tools/market_bench.mjs "$BENCH_BIN" "${BENCH_ROUNDS:-5}"
