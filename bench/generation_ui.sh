#!/usr/bin/env bash
# A platform image from the "生成" click in a node's panel until its picture has loaded, beside a
# floor page making the platform calls directly on loomhall (create, both lists at once and every
# 1.5 s until the card succeeds, the raw file); the gateway answers after 1 s. Medians of 7
# alternating rounds; prints both, the ratio and each side's list requests. Target: at most 1.25x
# the floor, and no more list requests.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
node frontend/tools/generation_bench.mjs "$BENCH_BIN" "${BENCH_ROUNDS:-7}"
