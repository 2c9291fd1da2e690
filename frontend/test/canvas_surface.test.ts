import { describe, expect, test } from 'vitest';
import { withAlpha } from '../src/canvas/canvas_theme';
import {
  backgroundPattern,
  heldGrid,
  connectionBounds,
  connectionPath,
  minimapFrame,
  minimapJump,
  previewEnds,
  wheelZoom,
  zoomAround,
} from '../src/canvas/surface/surface_math';
import { stageFit, stageLayout } from '../src/canvas/surface/use_zoomable_stage';

describe('withAlpha', () => {
  test.each([
    ['#8b89f3', '66', '#8b89f366'],
    ['rgba(1,2,3,.5)', '80', 'rgba(1,2,3,0.251)'],
    ['rgb(10, 20, 30)', 'ff', 'rgba(10,20,30,1)'],
    ['rgb(10,20,30)', '00', 'rgba(10,20,30,0)'],
    ['#abc', '66', '#abc'],
    ['red', '66', 'red'],
    ['hsl(1,2%,3%)', '66', 'hsl(1,2%,3%)'],
  ])('%s with %s gives %s', (colour, digits, out) => {
    expect(withAlpha(colour, digits)).toBe(out);
  });
});

describe('wheel zoom', () => {
  test.each([
    [1, 100, 1 / 1.1],
    [1, -100, 1.1],
    [0.05, 100, 0.05],
    [5, -100, 5],
    [1, 0, 1],
  ])('k %s, deltaY %s gives k %s', (k, dy, want) => {
    expect(wheelZoom({ x: 0, y: 0, k }, dy, { x: 0, y: 0 }).k).toBeCloseTo(want, 10);
  });

  test('the world point under the pointer stays under it', () => {
    const v = { x: 130, y: -40, k: 0.8 };
    const p = { x: 417, y: 233 };
    const world = { x: (p.x - v.x) / v.k, y: (p.y - v.y) / v.k };
    for (const dy of [100, -100, 37, -250]) {
      const n = wheelZoom(v, dy, p);
      expect(n.x + world.x * n.k).toBeCloseTo(p.x, 9);
      expect(n.y + world.y * n.k).toBeCloseTo(p.y, 9);
    }
  });

  test('a node corner under the pointer stays there', () => {
    const v = { x: 0, y: 0, k: 1 };
    const corner = { x: 300, y: 200 };
    const n = wheelZoom(v, 100, corner);
    expect(n.x + 300 * n.k).toBeCloseTo(300, 9);
    expect(n.y + 200 * n.k).toBeCloseTo(200, 9);
  });

  test('a non-finite delta changes nothing', () => {
    const v = { x: 1, y: 2, k: 1 };
    expect(wheelZoom(v, Number.NaN, { x: 0, y: 0 })).toBe(v);
  });

  test('zoomAround keeps the given point', () => {
    const n = zoomAround({ x: 10, y: 10, k: 2 }, 4, { x: 50, y: 70 });
    expect(n).toEqual({ x: -30, y: -50, k: 4 });
  });
});

describe('connection curves', () => {
  test.each([
    [{ x: 0, y: 0 }, { x: 400, y: 100 }, 'M 0 0 C 200 0, 200 100, 400 100'],
    // the handle is at least 50
    [{ x: 0, y: 0 }, { x: 20, y: 100 }, 'M 0 0 C 50 0, -30 100, 20 100'],
    [{ x: 300, y: 0 }, { x: 100, y: 0 }, 'M 300 0 C 400 0, 0 0, 100 0'],
  ])('%o to %o', (a, b, d) => {
    expect(connectionPath(a, b)).toBe(d);
  });

  test('an override point leaves vertically', () => {
    expect(connectionPath({ x: 0, y: 100 }, { x: 400, y: 100 }, true, false)).toBe(
      'M 0 100 C 0 -100, 200 100, 400 100',
    );
  });

  const box = (x: number, y: number) => ({ x, y, width: 100, height: 50 });
  test.each([
    [
      'source, free',
      { type: 'image', box: box(0, 0) },
      'source',
      null,
      { from: { x: 100, y: 25 }, to: { x: 500, y: 500 } },
    ],
    [
      'source, over T',
      { type: 'image', box: box(0, 0) },
      'source',
      { type: 'text', box: box(300, 0) },
      { from: { x: 100, y: 25 }, to: { x: 300, y: 25 } },
    ],
    [
      'shot onto character',
      { type: 'shot', box: box(0, 0) },
      'source',
      { type: 'character', box: box(300, 0) },
      { from: { x: 100, y: 25 }, to: { x: 400, y: 25 } },
    ],
    [
      'target, free',
      { type: 'image', box: box(0, 0) },
      'target',
      null,
      { from: { x: 500, y: 500 }, to: { x: 0, y: 25 } },
    ],
    [
      'target, over T',
      { type: 'config', box: box(0, 0) },
      'target',
      { type: 'image', box: box(300, 0) },
      { from: { x: 400, y: 25 }, to: { x: 0, y: 25 } },
    ],
  ] as const)('preview %s', (_name, start, handle, over, want) => {
    expect(previewEnds(start, handle, { x: 500, y: 500 }, over)).toEqual(want);
  });
});

describe('background pattern', () => {
  test.each([
    ['dots', { x: 0, y: 0, k: 1 }, { cell: 22, step: 22, offsetX: 0, offsetY: 0, dotRadius: 1 }],
    ['dots', { x: 30, y: -5, k: 1 }, { cell: 22, step: 22, offsetX: 8, offsetY: 17, dotRadius: 1 }],
    // far out every fourth dot of the same grid: 2.2 doubled to 17.6 (10 at the least)
    ['dots', { x: 30, y: 0, k: 0.1 }, { cell: 2.2, step: 17.6, offsetX: 12.4, offsetY: 0, dotRadius: 0.8 }],
    ['dots', { x: 0, y: 0, k: 0.5 }, { cell: 11, step: 11, offsetX: 0, offsetY: 0, dotRadius: 1 }],
    ['lines', { x: 100, y: 100, k: 2 }, { cell: 96, step: 96, offsetX: 4, offsetY: 4, dotRadius: 1 }],
    ['lines', { x: 0, y: 0, k: 0.1 }, { cell: 4.8, step: 19.2, offsetX: 0, offsetY: 0, dotRadius: 0.8 }],
  ] as const)('%s at %o', (mode, v, want) => {
    const p = backgroundPattern(mode, v)!;
    expect(p.cell).toBeCloseTo(want.cell, 10);
    expect(p.step).toBeCloseTo(want.step, 10);
    expect(p.offsetX).toBeCloseTo(want.offsetX, 10);
    expect(p.offsetY).toBeCloseTo(want.offsetY, 10);
    expect(p.dotRadius).toBe(want.dotRadius);
  });

  test('blank draws nothing', () => {
    expect(backgroundPattern('blank', { x: 0, y: 0, k: 1 })).toBeNull();
  });

  test('the pattern keeps its place relative to the plane while panning, at any zoom', () => {
    for (const k of [0.06, 0.3, 1, 2.7]) {
      const a = backgroundPattern('dots', { x: 5, y: 5, k })!;
      const b = backgroundPattern('dots', { x: 5 + 3 * a.step + 1, y: 5, k })!;
      expect(b.offsetX).toBeCloseTo((a.offsetX + 1) % a.step, 9);
      // the drawn spacing is a whole number of cells: the dots stay on the world grid
      expect(Math.log2(a.step / a.cell) % 1).toBeCloseTo(0, 9);
    }
  });
});

describe('connection bounds', () => {
  const box = (x: number, y: number) => ({ x, y, width: 100, height: 60 });
  test.each([
    // from (100, 30) to (400, 130): handle 150, control points at x 250 and 250
    ['left to right', box(0, 0), box(400, 100), { x: 100, y: 30, width: 300, height: 100 }],
    // backwards: from (600, 30) to (0, 130): handle 300, control points at x 900 and -300
    ['backwards', box(500, 0), box(0, 100), { x: -300, y: 30, width: 1200, height: 100 }],
    // close: the handle is at least 50
    ['close', box(0, 0), box(110, 0), { x: 60, y: 30, width: 90, height: 0 }],
  ])('%s', (_name, a, b, want) => {
    expect(connectionBounds(a, b)).toEqual(want);
  });
});

describe('minimap', () => {
  test('with no nodes the world box is 1000 x 1000', () => {
    const f = minimapFrame([]);
    expect(f).toEqual({ scale: 0.16, offsetX: 40, offsetY: 0, minX: -500, minY: -500 });
  });

  test('nodes fill the panel, centred, and a press centres that world point', () => {
    const f = minimapFrame([
      { x: 0, y: 0, width: 1000, height: 100 },
      { x: 3000, y: 400, width: 1000, height: 100 },
    ]);
    // world box -500..4500 x -500..1000: 5000 x 1500; 240/5000 = 0.048 < 160/1500
    expect(f.scale).toBeCloseTo(0.048, 10);
    expect(f.offsetX).toBeCloseTo(0, 10);
    expect(f.offsetY).toBeCloseTo((160 - 1500 * 0.048) / 2, 10);
    const v = minimapJump(
      f,
      { x: f.offsetX + 2500 * f.scale, y: f.offsetY + 500 * f.scale },
      { x: 0, y: 0, k: 2 },
      { width: 800, height: 600 },
    );
    // world (2000, 0) lands at the surface centre
    expect(v.k).toBe(2);
    expect(v.x + 2000 * 2).toBeCloseTo(400, 9);
    expect(v.y + 0 * 2).toBeCloseTo(300, 9);
  });
});

describe('zoomable stage', () => {
  test.each([
    [
      { width: 4000, height: 2000 },
      { width: 832, height: 632 },
      { width: 800, height: 400 },
    ],
    [
      { width: 100, height: 50 },
      { width: 832, height: 632 },
      { width: 100, height: 50 },
    ],
    [
      { width: 333, height: 1000 },
      { width: 532, height: 132 },
      { width: 33, height: 100 },
    ],
    [
      { width: 10000, height: 1 },
      { width: 132, height: 132 },
      { width: 100, height: 1 },
    ],
  ])('%o in %o fits as %o', (media, viewport, want) => {
    expect(stageFit(media, viewport)).toEqual(want);
  });

  test('the picture is centred in the larger of viewport and display', () => {
    expect(stageLayout({ width: 800, height: 400 }, 1, { width: 832, height: 632 })).toEqual({
      display: { width: 800, height: 400 },
      content: { width: 832, height: 632 },
      offset: { x: 16, y: 116 },
    });
    expect(stageLayout({ width: 800, height: 400 }, 2, { width: 832, height: 632 })).toEqual({
      display: { width: 1600, height: 800 },
      content: { width: 1600, height: 800 },
      offset: { x: 0, y: 0 },
    });
  });
});

describe('the grid held through a zoom', () => {
  const size = { width: 1280, height: 800 };
  // a wheel step's zoom around a point of the surface
  const around = (v: { x: number; y: number; k: number }, p: { x: number; y: number }, f: number) => ({
    x: p.x - (p.x - v.x) * f,
    y: p.y - (p.y - v.y) * f,
    k: v.k * f,
  });
  const start = { x: 40, y: 30, k: 0.06 };
  test.each([
    ['zoomed in around the middle', around(start, { x: 640, y: 400 }, 1.1 ** 10), 'held'],
    ['zoomed in around a corner', around(start, { x: 1280, y: 800 }, 1.1 ** 10), 'held'],
    ['zoomed in beyond four times', around(start, { x: 640, y: 400 }, 4.2), 'drawn'],
    // zoomed out, the scaled layer no longer reaches the far edges
    ['zoomed out a step around the top-left corner', around(start, { x: 0, y: 0 }, 1 / 1.1), 'drawn'],
    ['zoomed out around the middle', around(start, { x: 640, y: 400 }, 1 / 1.1 ** 3), 'drawn'],
    ['panned at the same zoom', { x: 90, y: 10, k: 0.06 }, 'drawn'],
    ['panned far while zooming in', { x: 5000, y: 30, k: 0.12 }, 'drawn'],
  ] as const)('%s: %s', (_what, now, want) => {
    const held = heldGrid('dots', start, now, size);
    expect(held ? 'held' : 'drawn').toBe(want);
    if (!held) return;
    // every world point of the drawn pattern lands where the new view shows that point
    const drawnAt = (w: number, v: { x: number; k: number }) => v.x + w * v.k;
    for (const w of [-500, 0, 1234.5]) expect(held.scale * drawnAt(w, start) + held.x).toBeCloseTo(drawnAt(w, now), 6);
    expect(held.scale).toBeCloseTo(now.k / start.k, 9);
  });

  test('a blank plane or an unmeasured surface holds nothing', () => {
    const now = around(start, { x: 640, y: 400 }, 1.5);
    expect(heldGrid('blank', start, now, size)).toBeNull();
    expect(heldGrid('dots', start, now, { width: 0, height: 0 })).toBeNull();
  });
});
