#!/usr/bin/env bash
# Crop and 2 x 2 split of a 4096 x 4096 picture from the dialogs' confirm until the files are
# stored, and a 5 MB docx (800,000 characters, a 4.7 MB picture) from "确认添加" until its node
# is drawn, each beside a floor page doing only the necessary work (fetch, createImageBitmap,
# drawImage, convertToBlob, POST /api/files; mammoth's extractRawText), medians of alternating
# rounds (target: at most 1.5x the floor).
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
node frontend/tools/media_bench.mjs "$BENCH_BIN" "${BENCH_ROUNDS:-5}"
