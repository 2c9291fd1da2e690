#!/usr/bin/env bash
# Cold boot of the front end to the signed-in header, beside a floor page doing only the base
# lookup, the secret read, GET /api/auth/me and one button (median of 7 alternating rounds).
# Target: at most 6x the floor. Also prints the size budget: entry script at most 300 KB,
# scripts and styles loaded until the layout shows at most 1.4 MB.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
node frontend/tools/cold_boot.mjs "$BENCH_BIN" "${BENCH_ROUNDS:-7}"
