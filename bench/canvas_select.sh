#!/usr/bin/env bash
# Selecting and dragging on a 2,000-node canvas with 1,000 connections and the grid, fitted and
# at k 0.25: a marquee sweeping hundreds of nodes and settling on 50, then a drag of those 50,
# frame times beside a floor page (plain divs and SVG paths in one transformed layer, the same
# gestures in plain script, one write a frame) fed the same input (target: p95 at most 1.25x
# the floor's in every run).
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
node frontend/tools/canvas_select_bench.mjs "$BENCH_BIN" "${BENCH_ROUNDS:-3}"
