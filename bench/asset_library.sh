#!/usr/bin/env bash
# The asset library with 5,000 assets: from the home page's tile click to the first page of cards
# (target at most 3x a floor page drawing the same list as plain cards), then a page of 100 cards
# scrolled by the wheel (frame-time p95 at most 1.25x the floor's). Prints times, p50/p95, ratios.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
node frontend/tools/assets_bench.mjs "$BENCH_BIN" "${BENCH_ROUNDS:-5}"
