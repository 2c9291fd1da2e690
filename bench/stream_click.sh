#!/usr/bin/env bash
# Clicks while a text answer streams into a node: 200,000 one-character pieces from the stand-in's
# gateway through loomhall, the page clicked at a hand's pace; p95 of press-to-frame beside the
# idle page's (target: under 100 ms while streaming). BENCH_STREAM_PIECES and
# BENCH_STREAM_PIECE_CHARS shape the answer (e.g. 20000 and 830 for a 16.6 MB answer).
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
node frontend/tools/stream_bench.mjs "$BENCH_BIN" "${BENCH_STREAM_PIECES:-200000}" "${BENCH_STREAM_PIECE_CHARS:-1}"
