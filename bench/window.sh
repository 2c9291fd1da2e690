#!/usr/bin/env bash
# The users' window measured: the desktop program (test-hooks build) under Xvfb against loomhall
# and the stand-in, driven by real input (xdotool), beside a floor page served by the same program
# in the same web view (plain elements, the same input), in alternating rounds. Per scenario the
# web process's CPU seconds and the wall time: (a) typing 30 characters into a node's prompt,
# (b) one image generation from the press on its button to the picture drawn, (c) one streamed
# text generation until the whole answer is drawn, (d) opening a 200-node canvas with 20 pictures
# of 1920 x 1920, (e) panning it for 2 s (frame times from requestAnimationFrame). The floor makes
# the same calls on loomhall for (b) and (c) and shows their results in plain elements. Targets:
# CPU within 2x of the floor, each key drawn within 50 ms (p95), the visible pictures drawn
# within 1.5 s, pan p95 within 1.5x of the floor.
#   BENCH_ROUNDS (3), QF_WINDOW_BIN (a folder holding prebuilt loomhall, loomhall-standin and
#   QuillfenCanvas of a test-hooks build, used instead of building), QF_WINDOW_DIST (a built front end other than frontend/dist, to compare),
#   QF_WINDOW_SHOTS (a folder for one screenshot of each page), QF_WINDOW_ONLY=open,type,image,text,pan
#   (only those scenarios; the canvas is opened in every round). To look for what costs:
#   QF_WINDOW_PERF=open,type,image,text,pan (a perf profile of the web process during those scenarios
#   of the first application round; with JSC_useJITDump=1 JSC_jitDumpDirectory=D, `perf inject
#   --jit` names the page's functions), QF_WINDOW_DEBUG=1 (per scenario: running animations,
#   mutated elements, the page's frame requests, CPU per thread and per 250 ms of the image
#   generation), QF_WINDOW_EXPERIMENT='css' (a style sheet added to both pages before the
#   generations and the pan, e.g. to switch animations off).
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"; fi
source "$(dirname "$0")/lib.sh"
command -v xdotool >/dev/null || bash scripts/deps.sh test
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build >/dev/null)
WINDOW_BIN=${QF_WINDOW_BIN:-}
if [ -z "$WINDOW_BIN" ]; then
  cmake -S . -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQF_BENCH=ON -DQF_TEST_HOOKS=ON >/dev/null
  ninja -C "$BENCH_BUILD" -j"${BENCH_JOBS:-4}" loomhall loomhall-standin QuillfenCanvas >/dev/null
  WINDOW_BIN=$BENCH_BIN
fi
export NO_AT_BRIDGE=1
node frontend/tools/window_bench.mjs "$WINDOW_BIN" "$WINDOW_BIN/QuillfenCanvas" \
  "${QF_WINDOW_DIST:-$ROOT/frontend/dist}" "${BENCH_ROUNDS:-3}"
