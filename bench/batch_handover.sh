#!/usr/bin/env bash
# A batch of 20 rows handed over: from the batch dialog's submit click until loomhall has
# answered the 20th run's creation, beside the same loomhall requests made from Node. Per row,
# medians of 3 rounds. Target: at most 2x the floor + 50 ms per row.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
node frontend/tools/batch_bench.mjs "$BENCH_BIN" "${BENCH_ROUNDS:-3}"
