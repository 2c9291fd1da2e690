#!/usr/bin/env bash
# Selecting and dragging on 2,000 nodes with 1,000 connections and the grid: the scene a user
# makes (cards with text, library pictures, videos and groups) fitted and near, and empty nodes
# fitted and at k 0.25. A marquee sweeping hundreds of nodes and settling on 50 (8 near), then a
# drag of those, frame times and, per move, how long the screen went without an update when the
# move was shown (with the move-to-shown time), input paced on the clock, beside a floor page
# (plain divs and SVG paths in one transformed layer, the same pictures at the same size, no text
# selection, the same gestures in plain script, one write a frame) fed the same input (target:
# at most 1.25x the floor's in every run). BENCH_ONLY=title,... runs only those canvases.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
node frontend/tools/canvas_select_bench.mjs "$BENCH_BIN" "${BENCH_ROUNDS:-3}"
