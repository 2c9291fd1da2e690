// Which nodes lie in a box, without a pass over every node: the nodes are put into the cells of
// a square grid that their boxes touch, and a query reads only the cells the box touches. Built
// once per node list (records are replaced, never changed), so a marquee or a pan asks it on
// every move for what it covers alone.
import type { CanvasNode } from '../types';
import { boxOf, type Box } from './surface_math';

// world units a side: a few cards of the usual size a cell
export const CELL = 1024;

// Strictly overlapping, as the selection and drawing rules count it.
const overlap = (b: Box, r: Box) =>
  b.x < r.x + r.width && b.x + b.width > r.x && b.y < r.y + r.height && b.y + b.height > r.y;

export class SpatialIndex {
  private readonly cells = new Map<string, number[]>();
  private readonly boxes: Box[];
  // nodes too large for the grid (a huge group) are checked on every query
  private readonly wide: number[] = [];

  constructor(
    readonly nodes: readonly CanvasNode[],
    private readonly cell = CELL,
  ) {
    this.boxes = nodes.map(boxOf);
    this.boxes.forEach((b, i) => {
      const span = this.span(b);
      if (!span || (span.x1 - span.x0 + 1) * (span.y1 - span.y0 + 1) > 64) {
        this.wide.push(i);
        return;
      }
      for (let cx = span.x0; cx <= span.x1; cx++)
        for (let cy = span.y0; cy <= span.y1; cy++) {
          const key = `${cx},${cy}`;
          const list = this.cells.get(key);
          if (list) list.push(i);
          else this.cells.set(key, [i]);
        }
    });
  }

  private span(b: Box): { x0: number; y0: number; x1: number; y1: number } | null {
    const c = this.cell;
    const v = [b.x, b.y, b.x + b.width, b.y + b.height];
    if (!v.every(Number.isFinite)) return null;
    return { x0: Math.floor(v[0] / c), y0: Math.floor(v[1] / c), x1: Math.floor(v[2] / c), y1: Math.floor(v[3] / c) };
  }

  // The nodes whose boxes overlap `r`, in the order of the list.
  query(r: Box): CanvasNode[] {
    const span = this.span(r);
    const hits: number[] = [];
    const seen = new Set<number>();
    const take = (i: number) => {
      if (seen.has(i)) return;
      seen.add(i);
      if (overlap(this.boxes[i], r)) hits.push(i);
    };
    this.wide.forEach(take);
    if (!span) {
      // a box without finite edges: every node is a candidate
      this.boxes.forEach((_, i) => take(i));
    } else if ((span.x1 - span.x0 + 1) * (span.y1 - span.y0 + 1) > this.cells.size) {
      for (const list of this.cells.values()) list.forEach(take);
    } else {
      for (let cx = span.x0; cx <= span.x1; cx++)
        for (let cy = span.y0; cy <= span.y1; cy++) this.cells.get(`${cx},${cy}`)?.forEach(take);
    }
    hits.sort((a, b) => a - b);
    return hits.map((i) => this.nodes[i]);
  }
}

const built = new WeakMap<readonly CanvasNode[], SpatialIndex>();

// The index of a node list, built on its first query.
export function spatialIndexOf(nodes: readonly CanvasNode[]): SpatialIndex {
  let index = built.get(nodes);
  if (!index) {
    index = new SpatialIndex(nodes);
    built.set(nodes, index);
  }
  return index;
}
