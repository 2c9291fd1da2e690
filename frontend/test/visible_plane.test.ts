import { describe, expect, test } from 'vitest';
import '../src/canvas';
import {
  chromeInsets,
  fitInPlane,
  keepInPlane,
  menuInPlane,
  planeBox,
  planeCentre,
  viewShowing,
  CHROME_TOP,
  SHOW_MARGIN,
} from '../src/editor/visible_plane';
import { TITLE_BAND } from '../src/editor/toolbar/toolbar_rules';

import { node as fixtureNode } from './workflow_fixture';

const node = (id: string, x: number, y: number) => fixtureNode(id, 'image', {}, { x, y });

const size = { width: 1600, height: 1000 };

describe('the plane no fixed control covers', () => {
  test.each([
    ['side panel closed', { sidePanelWidth: 0, minimap: false }, { x: 64, y: 56, width: 1536, height: 888 }],
    ['side panel open', { sidePanelWidth: 300, minimap: false }, { x: 64, y: 56, width: 1224, height: 888 }],
    ['minimap shown', { sidePanelWidth: 0, minimap: true }, { x: 64, y: 56, width: 1536, height: 716 }],
  ])('%s', (_name, chrome, want) => {
    expect(planeBox(size, chromeInsets(chrome))).toEqual(want);
  });

  test('a surface smaller than its controls keeps a pixel at its centre', () => {
    expect(planeBox({ width: 100, height: 80 }, chromeInsets({ sidePanelWidth: 300 }))).toEqual({
      x: 50,
      y: 40,
      width: 1,
      height: 1,
    });
  });

  test('new content is centred in the uncovered plane, not under the side panel', () => {
    const insets = chromeInsets({ sidePanelWidth: 300 });
    // plane 64..1288 × 56..944 at k 2 with the world origin at (100, 50)
    expect(planeCentre({ x: 100, y: 50, k: 2 }, size, insets)).toEqual({ x: (676 - 100) / 2, y: (500 - 50) / 2 });
  });

  test('fitting shows every node inside the plane, clear of the side panel', () => {
    const insets = chromeInsets({ sidePanelWidth: 300 });
    const nodes = [node('a', -500, -300), node('b', 2400, 900)];
    const v = fitInPlane(nodes, size, insets);
    const p = planeBox(size, insets);
    for (const n of nodes) {
      const left = v.x + n.position.x * v.k;
      const top = v.y + n.position.y * v.k;
      expect(left).toBeGreaterThanOrEqual(p.x);
      expect(top).toBeGreaterThanOrEqual(p.y);
      expect(left + n.width * v.k).toBeLessThanOrEqual(p.x + p.width);
      expect(top + n.height * v.k).toBeLessThanOrEqual(p.y + p.height);
    }
    // nothing on the canvas: the world origin at the plane's centre
    expect(fitInPlane([], size, insets)).toEqual({ x: 64 + 612, y: 56 + 444, k: 1 });
  });

  const plane = { x: 64, y: 56, width: 1000, height: 800 };
  test.each([
    ['in the plane already', { x: 500, y: 300 }, { x: 500, y: 300 }],
    ['under the header: held at the top', { x: 500, y: 60 }, { x: 500, y: 56 + 40 }],
    ['over the tool bar: moved right', { x: 100, y: 300 }, { x: 64 + 150, y: 300 }],
    ['past the right edge: moved left', { x: 1050, y: 300 }, { x: 1064 - 150, y: 300 }],
  ])('a floating bar 300 × 40 %s', (_name, anchor, want) => {
    expect(keepInPlane(anchor, { width: 300, height: 40 }, plane)).toEqual(want);
  });

  test('a bar wider than the plane is centred on it', () => {
    expect(keepInPlane({ x: 900, y: 300 }, { width: 1200, height: 40 }, plane).x).toBe(564);
  });
});

describe('a menu opened at a point of the plane', () => {
  const plane = { x: 64, y: 56, width: 1000, height: 600 };
  const menu = { width: 200, height: 300 };
  test.each([
    ['room below and to the right', { x: 300, y: 100 }, menu, { x: 300, y: 100 }],
    ['low down: flipped above the point', { x: 300, y: 500 }, menu, { x: 300, y: 200 }],
    ['at the right edge: flipped to the left', { x: 1000, y: 100 }, menu, { x: 800, y: 100 }],
    ['no room above or below: moved up to fit', { x: 300, y: 300 }, { width: 200, height: 400 }, { x: 300, y: 256 }],
    ['outside the plane: brought in', { x: 10, y: 10 }, menu, { x: 64, y: 56 }],
    ['taller than the plane: its top in it', { x: 300, y: 400 }, { width: 200, height: 900 }, { x: 300, y: 56 }],
  ])('%s', (_name, at, size, want) => {
    expect(menuInPlane(at, size, plane)).toEqual(want);
  });
});

describe('nodes that came in shown', () => {
  const insets = chromeInsets({ sidePanelWidth: 0 });
  const v = { x: 0, y: 0, k: 1 };
  // each node with its title above it, clear of the plane's edges by the margin
  const inPlane = (view: { x: number; y: number; k: number }, list: ReturnType<typeof node>[]) => {
    const p = planeBox(size, insets);
    return list.every((n) => {
      const left = view.x + n.position.x * view.k;
      const top = view.y + n.position.y * view.k;
      return (
        left >= p.x + SHOW_MARGIN &&
        top - TITLE_BAND * view.k >= p.y + SHOW_MARGIN &&
        left + n.width * view.k <= p.x + p.width - SHOW_MARGIN &&
        top + n.height * view.k <= p.y + p.height - SHOW_MARGIN
      );
    });
  };
  test.each([
    // the case an agent's edit made: world (80, 0), under the header and the tool bar
    ['at the origin, under the header', [node('a', 80, 0)], 'pan'],
    ['off to the right', [node('a', 2000, 300), node('b', 2400, 300)], 'pan'],
    ['above the window', [node('a', 400, -900)], 'pan'],
    ['wider than the plane at this zoom', [node('a', -500, 0), node('b', 2400, 900)], 'fit'],
  ])('%s: %s', (_name, list, how) => {
    const shown = viewShowing(list, v, size, insets);
    expect(inPlane(shown, list)).toBe(true);
    if (how === 'pan') expect(shown.k).toBe(1);
    else expect(shown).toEqual(fitInPlane(list, size, insets));
  });

  test('nodes in the plane already leave the view as it is', () => {
    const list = [node('a', 400, 300)];
    expect(viewShowing(list, v, size, insets)).toBe(v);
    expect(viewShowing([], v, size, insets)).toBe(v);
  });

  test('a pan moves just enough: the nodes end a margin inside the edge they came from', () => {
    const shown = viewShowing([node('a', 2000, 300)], v, size, insets);
    expect(shown).toEqual({ x: 1600 - SHOW_MARGIN - (2000 + 340), y: 0, k: 1 });
  });

  test("a node at the plane's top edge moves down until its title clears the header", () => {
    // the node's top just inside the plane, its title under the header
    const shown = viewShowing([node('a', 400, CHROME_TOP)], v, size, insets);
    expect(shown).toEqual({ x: 0, y: SHOW_MARGIN + TITLE_BAND, k: 1 });
  });
});
