#!/usr/bin/env bash
# 2,000-node canvases in the editor, the scene a user makes (cards of the product's types at
# their real size: text with a title and a paragraph, library pictures of 1920 px and smaller, a
# few videos and groups) beside empty nodes: open from its card until the nodes in view are drawn
# (target under 1.5 s), then pan (middle drag) and zoom (wheel) fitted and near k 1, frame times
# from requestAnimationFrame beside a floor page drawing the same cards as plain elements in one
# transformed layer (target: p95 at most 1.25x the floor's in every run; 60 fps near k 1).
# BENCH_ONLY=title,... runs only those canvases.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
node frontend/tools/canvas_bench.mjs "$BENCH_BIN" "${BENCH_ROUNDS:-3}"
