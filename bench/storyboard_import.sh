#!/usr/bin/env bash
# A 100-shot script (10 characters, 5 scenes) from the import dialog's "导入" click until loomhall
# holds every card, beside a floor page parsing with one regular expression, drawing plain divs
# and PUTting the same document. Medians of 5 rounds. Target: under 1.2 s, and (time - the
# store's 400 ms save delay) at most 6x the floor.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
node frontend/tools/storyboard_bench.mjs "$BENCH_BIN" "${BENCH_ROUNDS:-5}"
