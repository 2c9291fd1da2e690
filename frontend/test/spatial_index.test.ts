import { describe, expect, test } from 'vitest';
import type { CanvasNode } from '../src/canvas/types';
import { SpatialIndex } from '../src/canvas/surface/spatial_index';
import type { Box } from '../src/canvas/surface/surface_math';

const node = (id: string, x: number, y: number, width: number, height: number): CanvasNode => ({
  id,
  type: 'text',
  title: id,
  position: { x, y },
  width,
  height,
  metadata: {},
});

// the rule the index stands in for: every node whose box strictly overlaps the query
const brute = (nodes: CanvasNode[], r: Box) =>
  nodes
    .filter((n) => n.position.x < r.x + r.width && n.position.x + n.width > r.x)
    .filter((n) => n.position.y < r.y + r.height && n.position.y + n.height > r.y)
    .map((n) => n.id);

// a seeded generator, so a failing case can be run again
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

describe('spatial index', () => {
  test.each([
    ['cards on a grid, boxes of every size', 1, 2000, 40000, 2000],
    ['nodes on cell edges and huge groups', 2, 500, 8192, 20000],
    ['negative places and tiny queries', 3, 800, 20000, 50],
  ])('%s: the same nodes as a pass over all', (_, seed, count, world, maxQuery) => {
    const rnd = random(seed);
    const at = () => Math.round((rnd() - 0.5) * world);
    const nodes = Array.from({ length: count }, (_, i) => {
      // every tenth node lies on a cell edge, every fiftieth spans much of the world
      const x = i % 10 === 0 ? Math.round(at() / 1024) * 1024 : at();
      const wide = i % 50 === 0;
      return node(`n${i}`, x, at(), wide ? world / 2 : 20 + rnd() * 400, wide ? world / 3 : 20 + rnd() * 300);
    });
    const index = new SpatialIndex(nodes);
    for (let q = 0; q < 300; q++) {
      const r = { x: at(), y: at(), width: rnd() * maxQuery, height: rnd() * maxQuery };
      expect(index.query(r).map((n) => n.id)).toEqual(brute(nodes, r));
    }
  });

  test.each([
    ['a box touching an edge is no overlap', { x: 100, y: 0, width: 50, height: 50 }, []],
    ['a zero-size box inside a node hits it', { x: 50, y: 50, width: 0, height: 0 }, ['a']],
    [
      'a box over the whole world hits all, in list order',
      { x: -1e9, y: -1e9, width: 2e9, height: 2e9 },
      ['a', 'b', 'c'],
    ],
    ['a box without finite edges hits nothing', { x: NaN, y: 0, width: 10, height: 10 }, []],
  ])('%s', (_, r, want) => {
    const nodes = [node('a', 0, 0, 100, 100), node('b', 5000, 5000, 10, 10), node('c', -3000, 200, 10, 10)];
    expect(new SpatialIndex(nodes).query(r).map((n) => n.id)).toEqual(want);
  });
});
