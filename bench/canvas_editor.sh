#!/usr/bin/env bash
# A 2,000-node canvas in the editor: open from its card until every node is drawn (target under
# 1.5 s), then pan (middle drag) and zoom (wheel) fitted and near k 1, frame times from
# requestAnimationFrame beside a floor page drawing 2,000 plain elements in one transformed
# layer (target: p95 at most 1.25x the floor's in every run; 60 fps near k 1).
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
node frontend/tools/canvas_bench.mjs "$BENCH_BIN" "${BENCH_ROUNDS:-3}"
