// Canvases in the editor, each opened from its project card until the nodes in view are drawn,
// then panned by a middle drag and zoomed in and out by the wheel, input at a hand's pace, with
// frame times taken from requestAnimationFrame. Beside each a floor page that fetches the same
// document and draws its nodes as plain elements in one transformed layer, driven by the same
// input; the floor draws no connections and no grid. Rounds alternate.
// - the scene a user makes: 2,000 cards of the product's types at their real size (text with a
//   title and a paragraph, library pictures of 1920 x 1920 and smaller, a few videos and groups),
//   1,000 connections: fitted, then near k 1 (open under 1.5 s).
// - 2,000 empty nodes, 1,000 connections, the dotted grid: fitted, then near k 1 (open under 1.5 s).
// - 10,000 nodes, 5,000 connections, the dotted grid, at k 0.25: panned (open under 2 s).
// Usage: node tools/canvas_bench.mjs BIN_DIR [ROUNDS]
import {
  MOVE_MS,
  NOTCH_MS,
  VIEW,
  fmt,
  makeCanvas,
  makeScene,
  measure,
  onlyChosen,
  median,
  paced,
  reportFrames,
  startCanvasBench,
} from './canvas_bench_lib.mjs';

const binDir = process.argv[2];
const rounds = Number(process.argv[3] || 3);
const NEAR_ONE_FPS = 60;

const CANVASES = onlyChosen([
  {
    ...makeScene({ title: '场景画布', count: 2000, links: 1000, cols: 50, viewport: 'fitted' }),
    openTarget: 1500,
    phases: [
      ['fitted', 'fitted'],
      ['nearOne', 'near k 1'],
    ],
  },
  {
    ...makeCanvas({ title: '性能画布', count: 2000, links: 1000, cols: 50, viewport: 'fitted' }),
    openTarget: 1500,
    phases: [
      ['fitted', 'fitted'],
      ['nearOne', 'near k 1'],
    ],
  },
  {
    ...makeCanvas({ title: '万节点画布', count: 10000, links: 5000, cols: 100, viewport: { k: 0.25 } }),
    openTarget: 2000,
    phases: [['pan', 'panned at k 0.25']],
  },
]);

const cx = VIEW.width / 2;
const cy = VIEW.height / 2;
const pan = async (page) => {
  await page.mouse.move(cx - 200, cy);
  await page.mouse.down({ button: 'middle' });
  // back and forth as a hand drags: 7 pixels a step, turning every 400
  const tri = (i) => {
    const t = (i * 7) % 800;
    return t < 400 ? t : 800 - t;
  };
  await paced(
    Array.from({ length: 120 }, (_, i) => () => page.mouse.move(cx - 200 + tri(i), cy + Math.sin(i / 8) * 120)),
    MOVE_MS,
  );
  await page.mouse.up({ button: 'middle' });
};
// a wheel notch: one tenth more or less
const NOTCH = 100;
const ZOOM_NOTCHES = 10;
const notches = (page, n, dy) =>
  paced(
    Array.from({ length: n }, () => () => page.mouse.wheel(0, dy)),
    NOTCH_MS,
  );
// Three spins of the wheel, each ten notches one way, the frames taken only while they turn that
// way; the view is brought back between them unmeasured.
const zoom = async (page, dy, label) => {
  await page.mouse.move(cx + 100, cy - 50);
  const frames = [];
  for (let spin = 0; spin < 3; spin++) {
    frames.push(...(await measure(page, () => notches(page, ZOOM_NOTCHES, dy), `${label} spin ${spin + 1}`)));
    await notches(page, ZOOM_NOTCHES, -dy);
    await new Promise((r) => setTimeout(r, 200));
  }
  return frames;
};

// The same input on either page, frame times per phase.
async function drive(page, { c }) {
  const out = {};
  for (const [key] of c.phases) {
    if (key === 'nearOne') {
      await page.mouse.move(cx, cy);
      const steps = Math.round(Math.log(1 / c.k0) / Math.log(1.1));
      for (let i = 0; i < steps; i++) await page.mouse.wheel(0, -NOTCH);
      await new Promise((r) => setTimeout(r, 300));
    }
    out[key] = await measure(page, () => pan(page), `${c.title} ${key} pan`);
    if (key === 'pan') continue;
    out[`${key}In`] = await zoom(page, -NOTCH, `${c.title} ${key} zoom in`);
    out[`${key}Out`] = await zoom(page, NOTCH, `${c.title} ${key} zoom out`);
  }
  return out;
}

const bench = await startCanvasBench(binDir, CANVASES);
try {
  for (const c of CANVASES) {
    const runs = await bench.alternate(c, rounds, drive);
    console.log(
      `\n${c.title}: ${c.nodes.length} ${c.scene ? 'cards (text, pictures, videos, groups)' : 'empty nodes'}, ${c.connections.length} connections, dotted grid (the floor: nodes only); ` +
        `${rounds} alternating rounds, window ${VIEW.width}x${VIEW.height}, opened at k ${c.viewport.k.toFixed(3)} with ${c.inView} nodes in view`,
    );
    const openApp = median(runs.app.map((r) => r.openMs));
    const openFloor = median(runs.floor.map((r) => r.openMs));
    console.log(`open from the card until the nodes in view are drawn (median)`);
    console.log(
      `  app    ${fmt(openApp)} ms   runs: ${runs.app.map((r) => r.openMs.toFixed(0)).join(' ')}   (target under ${c.openTarget} ms)  ${openApp < c.openTarget ? 'ok' : 'OVER'}`,
    );
    console.log(
      `  floor  ${fmt(openFloor)} ms   runs: ${runs.floor.map((r) => r.openMs.toFixed(0)).join(' ')}   (draws all ${c.nodes.length})`,
    );
    for (const [key, label] of c.phases) {
      const a = reportFrames(runs, key, `while panning, ${label}`);
      if (key !== 'pan') {
        reportFrames(runs, `${key}In`, `while zooming in, ${label}`);
        reportFrames(runs, `${key}Out`, `while zooming out, ${label}`);
      }
      if (key === 'nearOne') {
        const fps = 1000 / a.p50;
        console.log(
          `  app fps near k 1 (from p50)  ${fps.toFixed(1)}   (target ${NEAR_ONE_FPS})  ${fps >= NEAR_ONE_FPS - 1 ? 'ok' : 'UNDER'}`,
        );
      }
    }
  }
} finally {
  await bench.close();
}
