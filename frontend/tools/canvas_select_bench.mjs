// Selecting and dragging on 2,000 nodes with 1,000 connections and the dotted grid, in the editor
// opened from its card: the scene a user makes (cards of the product's types at their real size,
// with text, library pictures, videos and groups) fitted and near, and empty nodes fitted and at
// k 0.25. A marquee from a gap in the plane
// sweeps hundreds of nodes and settles on 10 x 5 of them, then one of those 50 is dragged back
// and forth, carrying the rest; the pointer moves at a hand's pace. Beside each round a floor
// page drawing plain divs and SVG paths in one transformed layer, with the same marquee and drag
// in plain script, one write a frame, fed the same input (it draws the same pictures at the same
// size and takes no text selection, as the editor). Frame times from requestAnimationFrame, and
// per move how long the screen went without an update when that move was shown, with the time
// from the move to that frame; rounds alternate.
// Usage: node tools/canvas_select_bench.mjs BIN_DIR [ROUNDS]
import {
  MOVE_MS,
  VIEW,
  makeCanvas,
  makeScene,
  measure,
  measureMoves,
  onlyChosen,
  paced,
  reportFrames,
  reportMoves,
  startCanvasBench,
} from './canvas_bench_lib.mjs';

const binDir = process.argv[2];
const rounds = Number(process.argv[3] || 3);
const SETTLED = { cols: 10, rows: 5 };
// the far corner of the sweep, in nodes from its start, where the view allows
const SWEEP = { cols: 30, rows: 20 };

const shape = { count: 2000, links: 1000, cols: 50 };
const CANVASES = onlyChosen([
  { ...makeScene({ title: '场景框选', ...shape, viewport: 'fitted' }), label: 'cards, fitted' },
  {
    ...makeScene({ title: '场景框选 近', ...shape, viewport: { x: 120, y: 100, k: 0.5 } }),
    label: 'cards, near k 0.5',
    // the cards' text drawn: fewer of them fit in the window
    settle: { cols: 4, rows: 2 },
  },
  { ...makeCanvas({ title: '框选画布', ...shape, viewport: 'fitted' }), label: 'empty nodes, fitted' },
  {
    ...makeCanvas({ title: '框选画布 0.25', ...shape, viewport: { x: 120, y: 100, k: 0.25 } }),
    label: 'empty nodes, at k 0.25',
  },
]);

// Where the world lies on the screen and which part of it the plane shows.
async function placement(page, kind) {
  return page.evaluate((app) => {
    const surface = document.querySelector(app ? '[data-canvas-surface]' : '#s').getBoundingClientRect();
    const layer = document.querySelector(app ? '[data-canvas-layer]' : '#l');
    const k = new DOMMatrixReadOnly(getComputedStyle(layer).transform).a;
    const o = layer.getBoundingClientRect();
    return {
      ox: o.left,
      oy: o.top,
      k,
      left: surface.left,
      top: surface.top,
      right: surface.right,
      bottom: surface.bottom,
    };
  }, kind === 'app');
}

// the selection the page shows once it has drawn the release
const selectedCount = (page, kind, want) =>
  page
    .waitForFunction(
      ([app, n]) =>
        (app
          ? Number(document.querySelector('[data-canvas-editor]')?.getAttribute('data-selection-count'))
          : window.__selected) === n,
      [kind === 'app', want],
      { timeout: 10000 },
    )
    .then(
      () => want,
      () =>
        page.evaluate(
          (app) =>
            app
              ? Number(document.querySelector('[data-canvas-editor]')?.getAttribute('data-selection-count'))
              : window.__selected,
          kind === 'app',
        ),
    );

async function drive(page, { kind, c }) {
  const p = await placement(page, kind);
  const GRID = c.step;
  const SETTLE = c.settle ?? SETTLED;
  const screen = (wx, wy) => [p.ox + wx * p.k, p.oy + wy * p.k];
  // a gap corner: just left of column `col` and above row `row`
  const gapX = (col) => col * GRID.stepX - (GRID.stepX - GRID.nodeW) / 2;
  const gapY = (row) => row * GRID.stepY - (GRID.stepY - GRID.nodeH) / 2;
  const lastCol = Math.min(c.cols, Math.floor(((p.right - 40 - p.ox) / p.k + 20) / GRID.stepX));
  const lastRow = Math.min(c.rows, Math.floor(((p.bottom - 40 - p.oy) / p.k + 20) / GRID.stepY));
  const far = [Math.min(SWEEP.cols, lastCol), Math.min(SWEEP.rows, lastRow)];
  if (far[0] < SETTLE.cols || far[1] < SETTLE.rows)
    throw new Error(`${c.title}: the view is too small (${JSON.stringify({ p, far, SETTLE })})`);
  c.swept = far[0] * far[1];
  // the press lies on the empty plane above and left of the first node, clear of its corner
  // grips and of every connection's stroke
  const start = screen(-60, -60);
  const wide = screen(gapX(far[0]), gapY(far[1]));
  const settle = screen(gapX(SETTLE.cols), gapY(SETTLE.rows));

  const out = {};
  // the hand's path, a place every MOVE_MS: out to the far corner, then back to settle
  const lerp = (a, b, f) => [a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f];
  const line = (a, b, steps) =>
    Array.from(
      { length: steps },
      (_, i) => () =>
        page.mouse.move(a[0] + ((b[0] - a[0]) * (i + 1)) / steps, a[1] + ((b[1] - a[1]) * (i + 1)) / steps),
    );
  const path = [...line(start, wide, 60), ...line(wide, settle, 40)];
  const at = (i) => (i < 60 ? lerp(start, wide, (i + 1) / 60) : lerp(wide, settle, (i - 59) / 40));
  await page.mouse.move(...start);
  await page.mouse.down();
  out.marquee = await measure(
    page,
    () =>
      measureMoves(
        page,
        { selector: kind === 'app' ? '[data-tool-box="marquee"]' : '#m', corner: 'end', want: at, moves: path.length },
        () => paced(path, MOVE_MS),
      ).then((m) => {
        out.marqueeMoves = m;
      }),
    `${c.title} marquee`,
  );
  await page.mouse.up();
  const n = await selectedCount(page, kind, SETTLE.cols * SETTLE.rows);
  if (n !== SETTLE.cols * SETTLE.rows) {
    await page.screenshot({ path: '/tmp/canvas-select-bench.png' });
    throw new Error(`${c.title} (${kind}): the marquee selected ${n} nodes`);
  }

  // press on the middle of the selection and carry it back and forth: 6 pixels a step, turning
  // every 300
  const grab = screen(
    (SETTLE.cols / 2) * GRID.stepX + GRID.nodeW / 2,
    Math.floor(SETTLE.rows / 2) * GRID.stepY + GRID.nodeH / 2,
  );
  const tri = (i) => {
    const t = (i * 6) % 600;
    return t < 300 ? t : 600 - t;
  };
  const saved =
    kind === 'app'
      ? page
          .waitForResponse((r) => r.request().method() === 'PUT' && r.url().includes(`/api/canvas/${c.id}`), {
            timeout: 30000,
          })
          .catch(() => null)
      : null;
  const grabbed = `[data-node-id="n${Math.floor(SETTLE.rows / 2) * c.cols + SETTLE.cols / 2}"]`;
  const r0 = await page.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return [r.left, r.top];
  }, grabbed);
  const to = (i) => [grab[0] + tri(i + 1), grab[1] + Math.sin((i + 1) / 9) * 60];
  const DRAG_MOVES = 110;
  await page.mouse.move(...grab);
  await page.mouse.down();
  out.drag = await measure(
    page,
    () =>
      measureMoves(
        page,
        {
          selector: grabbed,
          corner: 'start',
          want: (i) => [r0[0] + to(i)[0] - grab[0], r0[1] + to(i)[1] - grab[1]],
          moves: DRAG_MOVES,
        },
        () =>
          paced(
            Array.from({ length: DRAG_MOVES }, (_, i) => () => page.mouse.move(...to(i))),
            MOVE_MS,
          ),
      ).then((m) => {
        out.dragMoves = m;
      }),
    `${c.title} drag`,
  );
  await page.mouse.up();
  // the drop is saved before the next round stores the canvas afresh
  await saved;
  return out;
}

const bench = await startCanvasBench(binDir, CANVASES, { floorPaths: true });
try {
  for (const c of CANVASES) {
    const runs = await bench.alternate(c, rounds, drive);
    const settled = (c.settle ?? SETTLED).cols * (c.settle ?? SETTLED).rows;
    console.log(
      `\n${c.title}: ${c.nodes.length} nodes, ${c.connections.length} connections, dotted grid (the floor: divs and SVG paths); ` +
        `${rounds} alternating rounds, window ${VIEW.width}x${VIEW.height}, ${c.label} (k ${c.viewport.k.toFixed(3)})`,
    );
    reportFrames(runs, 'marquee', `while a marquee sweeps ${c.swept} nodes and settles on ${settled}, ${c.label}`);
    reportMoves(runs, 'marqueeMoves', `of that marquee, ${c.label}`);
    reportFrames(runs, 'drag', `while dragging those ${settled}, ${c.label}`);
    reportMoves(runs, 'dragMoves', `of that drag, ${c.label}`);
  }
} finally {
  await bench.close();
}
