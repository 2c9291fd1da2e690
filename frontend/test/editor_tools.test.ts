import { describe, expect, test } from 'vitest';
import '../src/canvas';
import { collapsedPosition, freeSpot, placeWithoutOverlap } from '../src/canvas/placement';
import type { CanvasNode } from '../src/canvas/types';
import {
  batchChildren,
  connectionDropTarget,
  containingGroup,
  dropGrouping,
  groupShift,
  groupDropTarget,
  handleAnchor,
  isAdditive,
  isDragMove,
  keepsRatio,
  marqueeBox,
  marqueeSelection,
  movedNodes,
  movingSet,
  panelAutoPan,
  panelFrame,
  ratioOf,
  resizedBox,
  resizeMinimum,
  startPositions,
  worldDelta,
  type Corner,
} from '../src/editor/tools';
import { chromeInsets } from '../src/editor/visible_plane';

const node = (
  id: string,
  type: string,
  x: number,
  y: number,
  width = 100,
  height = 100,
  metadata: Record<string, unknown> = {},
): CanvasNode => ({ id, type, title: id, position: { x, y }, width, height, metadata });

const none = new Set<string>();
const byId = (list: CanvasNode[]) => new Map(list.map((n) => [n.id, n]));

describe('connection drop target', () => {
  // the drag starts at the output port of `src`; candidates lie to its right
  const src = node('src', 'image', 0, 0);
  const drag = { nodeId: 'src', handle: 'source' as const };

  test.each([
    ['inside a box', { x: 450, y: 50 }, 1, 'b', true],
    ['near its input port, outside the box', { x: 370, y: 50 }, 1, 'b', true],
    ['in the grown box away from the port', { x: 520, y: 125 }, 1, 'b', true],
    ['beyond the margin', { x: 450, y: 140 }, 1, undefined, false],
    // zoomed out to 0.5 the margin is 64 world units
    ['beyond the margin at k 1 but inside at k 0.5', { x: 450, y: 140 }, 0.5, 'b', true],
    // k below 0.05 counts as 0.05: a 640-unit margin, not more
    ['far out at k 0.01', { x: 450, y: 900 }, 0.01, undefined, false],
    ['inside at k 0.01', { x: 450, y: 700 }, 0.01, 'b', true],
  ])('%s', (_name, p, k, want, near) => {
    const r = connectionDropTarget(p, k, drag, [src, node('b', 'image', 400, 0)], none);
    expect(r.node?.id).toBe(want);
    expect(r.near).toBe(near);
  });

  test('inside beats near a port beats the margin; the topmost wins a tie', () => {
    const a = node('a', 'image', 400, 0);
    // b lies above a, and its input port is 25 units from the pointer
    const b = node('b', 'image', 520, 0);
    expect(connectionDropTarget({ x: 495, y: 50 }, 1, drag, [src, a, b], none).node?.id).toBe('a');
    // out of a by 10, in its margin; 10 from b's port
    expect(connectionDropTarget({ x: 510, y: 50 }, 1, drag, [src, b, a], none).node?.id).toBe('b');
    const c = node('c', 'image', 400, 0);
    expect(connectionDropTarget({ x: 450, y: 50 }, 1, drag, [src, a, c], none).node?.id).toBe('c');
  });

  test('the own node, an invalid pair and hidden children make no target; only the first two count as near', () => {
    expect(connectionDropTarget({ x: 50, y: 50 }, 1, drag, [src], none)).toEqual({ node: undefined, near: true });
    const cfg = node('cfg', 'config', 0, 0);
    const other = node('other', 'config', 400, 0);
    expect(
      connectionDropTarget({ x: 395, y: 120 }, 1, { nodeId: 'cfg', handle: 'source' }, [cfg, other], none),
    ).toEqual({ node: undefined, near: true });
    const child = node('child', 'image', 400, 0);
    expect(connectionDropTarget({ x: 450, y: 50 }, 1, drag, [src, child], new Set(['child']))).toEqual({
      node: undefined,
      near: false,
    });
  });

  test('a drag from an input port ends on the right edge; shot and card connect whichever way', () => {
    const shot = node('shot', 'shot', 0, 0);
    const card = node('card', 'character', 400, 0);
    expect(handleAnchor(card, 'source')).toEqual({ x: 400, y: 50 });
    expect(handleAnchor(card, 'target')).toEqual({ x: 500, y: 50 });
    const r = connectionDropTarget({ x: 505, y: 50 }, 1, { nodeId: 'shot', handle: 'target' }, [shot, card], none);
    expect(r.node?.id).toBe('card');
  });
});

describe('marquee', () => {
  const nodes = [
    node('a', 'image', 0, 0),
    node('edge', 'image', 200, 0),
    node('far', 'image', 5000, 5000),
    node('child', 'image', 50, 50),
  ];
  test.each([
    ['overlap is strict: a touching edge is not enough', { x: 50, y: 50 }, { x: 200, y: 120 }, [], ['a']],
    ['dragged up and left gives the same box', { x: 200, y: 120 }, { x: 50, y: 50 }, [], ['a']],
    ['additive keeps the start selection', { x: 50, y: 50 }, { x: 201, y: 60 }, ['far'], ['far', 'a', 'edge']],
    ['every node counts, drawn or not', { x: 4000, y: 4000 }, { x: 5001, y: 5001 }, [], ['far']],
    ['an empty sweep', { x: -500, y: -500 }, { x: -400, y: -400 }, [], []],
  ])('%s', (_name, start, current, base, want) => {
    const sel = marqueeSelection(nodes, marqueeBox(start, current), new Set(['child']), new Set(base));
    expect([...sel]).toEqual(want);
  });

  test.each([
    [{ shiftKey: true, ctrlKey: false, metaKey: false }, true],
    [{ shiftKey: false, ctrlKey: true, metaKey: false }, true],
    [{ shiftKey: false, ctrlKey: false, metaKey: true }, true],
    [{ shiftKey: false, ctrlKey: false, metaKey: false }, false],
  ])('additive with %j', (keys, want) => {
    expect(isAdditive(keys)).toBe(want);
  });
});

describe('resize', () => {
  const image = node('img', 'image', 100, 100, 320, 180, { naturalWidth: 1600, naturalHeight: 900 });
  const start = (corner: Corner, n = image) => {
    const box = { x: n.position.x, y: n.position.y, width: n.width, height: n.height };
    return { box, corner, ratio: keepsRatio(n) ? ratioOf(n, box) : undefined, min: resizeMinimum(n.type) };
  };

  test.each([
    // |dy| wins: the height follows the pointer, the width the ratio
    ['1600x900 by (+10, +300)', start('se'), 10, 300, { x: 100, y: 100, width: (480 * 16) / 9, height: 480 }],
    ['1600x900 by (+300, +10)', start('se'), 300, 10, { x: 100, y: 100, width: 620, height: (620 * 9) / 16 }],
    // shrinking: the height stops at 160 and the width follows it
    ['shrunk with the ratio', start('se'), -200, -100, { x: 100, y: 100, width: (160 * 16) / 9, height: 160 }],
    [
      'top-left keeps the bottom-right corner',
      start('nw'),
      -100,
      -10,
      { x: 0, y: 280 - 420 * (9 / 16), width: 420, height: 420 * (9 / 16) },
    ],
  ])('%s', (_name, s, dx, dy, want) => {
    const b = resizedBox(s, dx, dy);
    expect(b.x).toBeCloseTo(want.x, 6);
    expect(b.y).toBeCloseTo(want.y, 6);
    expect(b.width).toBeCloseTo(want.width, 6);
    expect(b.height).toBeCloseTo(want.height, 6);
  });

  test.each([
    // types at least 220 x 160 by default stop at 220 x 160
    ['text', { width: 220, height: 160 }],
    ['video', { width: 220, height: 160 }],
    // smaller defaults are their own floor, so a first move does not make them jump
    ['audio', { width: 220, height: 120 }],
    ['shot', { width: 200, height: 160 }],
    ['character', { width: 220, height: 140 }],
    ['scene', { width: 220, height: 160 }],
    ['unknown-plugin', { width: 220, height: 160 }],
  ])('the smallest %s is %j', (type, min) => {
    expect(resizeMinimum(type)).toEqual(min);
    const n = node('n', type, 0, 0, min.width, min.height);
    const b = resizedBox({ ...start('ne', n), ratio: undefined }, -1000, 1000);
    expect(b).toEqual({ x: 0, y: 0, width: min.width, height: min.height });
  });

  test('an audio node at its default size does not jump on a small move', () => {
    const audio = node('a', 'audio', 0, 0, 340, 120);
    expect(resizedBox(start('se', audio), 2, 1)).toEqual({ x: 0, y: 0, width: 342, height: 121 });
  });

  test.each([
    ['image', {}, true],
    ['image', { freeResize: true }, false],
    ['video', {}, true],
    ['text', {}, false],
  ])('%s %j keeps its ratio: %s', (type, m, want) => {
    expect(keepsRatio(node('n', type, 0, 0, 100, 100, m))).toBe(want);
  });

  test('without a natural size the box gives the ratio', () => {
    expect(ratioOf(node('n', 'video', 0, 0, 400, 200), { x: 0, y: 0, width: 400, height: 200 })).toBe(2);
  });
});

describe('dragging', () => {
  test.each([
    [2, -2, false],
    [3, 0, false],
    [4, 0, true],
    [0, -4, true],
  ])('a press moved by (%d, %d) is a drag: %s', (dx, dy, want) => {
    expect(isDragMove(dx, dy)).toBe(want);
  });

  test('screen deltas are divided by k', () => {
    expect(worldDelta(30, -12, 0.25)).toEqual({ x: 120, y: -48 });
  });

  test('a group carries its members, a batch root the children that agree with it', () => {
    const nodes = [
      node('g', 'group', 0, 0, 760, 480),
      node('m1', 'image', 30, 30, 100, 100, { groupId: 'g' }),
      node('notGroup', 'image', 0, 0, 100, 100, { groupId: 'm1' }),
      node('root', 'image', 40, 40, 100, 100, { groupId: 'g', isBatchRoot: true, batchChildIds: ['c1', 'c2', 'c3'] }),
      node('c1', 'image', 900, 0, 100, 100, { batchRootId: 'root' }),
      node('c2', 'image', 900, 200, 100, 100, { batchRootId: 'other' }),
      node('c4', 'image', 900, 400, 100, 100, { batchRootId: 'root' }),
      node('alone', 'image', 2000, 0),
    ];
    expect([...movingSet(['g'], nodes)].sort()).toEqual(['c1', 'g', 'm1', 'root']);
    expect(batchChildren(nodes[3], byId(nodes))).toEqual(['c1']);
    expect([...movingSet(['alone', 'missing'], nodes)]).toEqual(['alone']);
  });

  test('moved positions are start plus delta; unmoved nodes keep their records', () => {
    const nodes = [node('a', 'image', 10, 20), node('b', 'image', 0, 0)];
    const starts = startPositions(new Set(['a']), nodes);
    const moved = movedNodes(nodes, starts, worldDelta(10, 10, 0.5));
    expect(moved[0].position).toEqual({ x: 30, y: 40 });
    expect(moved[1]).toBe(nodes[1]);
  });
});

describe('group membership', () => {
  const groupA = node('A', 'group', 0, 0, 760, 480);
  const groupB = node('B', 'group', 1000, 0, 400, 300);

  test('dragging a node out of its group clears its group', () => {
    const out = node('n', 'image', 2000, 2000, 100, 100, { groupId: 'A' });
    const [, , n] = dropGrouping(new Set(['n']), [groupA, groupB, out]);
    expect(n.metadata.groupId).toBeUndefined();
    expect(n.position).toEqual({ x: 2000, y: 2000 });
  });

  test('dropped on another group it moves fully inside that group, 24 from its edges', () => {
    // centre (1050, 300) lies on B's bottom edge: bounds count
    const n = node('n', 'image', 1000, 250, 100, 100, { groupId: 'A' });
    const moved = dropGrouping(new Set(['n']), [groupA, groupB, n])[2];
    expect(moved.metadata.groupId).toBe('B');
    expect(moved.position).toEqual({ x: 1024, y: 300 - 24 - 100 });
  });

  test.each([
    // wider than the inner box (352): aligned to its left
    ['wider', node('n', 'image', 1300, 50, 500, 100), { x: -276, y: 0 }],
    ['past the right edge', node('n', 'image', 1300, 50, 200, 100), { x: 1376 - 1500, y: 0 }],
    ['above the top', node('n', 'image', 1100, 0, 100, 100), { x: 0, y: 24 }],
    ['already inside', node('n', 'image', 1100, 50, 100, 100), { x: 0, y: 0 }],
  ])('the shift into a group for a node %s', (_name, n, want) => {
    expect(groupShift([n], groupB)).toEqual(want);
  });

  test('several nodes move as one box', () => {
    const a = node('a', 'image', 990, 10, 100, 100);
    const b = node('b', 'image', 1100, 150, 100, 100);
    const [, ma, mb] = dropGrouping(new Set(['a', 'b']), [groupB, a, b]);
    expect(ma.position).toEqual({ x: 1024, y: 24 });
    expect(mb.position).toEqual({ x: 1134, y: 164 });
  });

  test('no drop target while a group moves; the topmost other group holds a node', () => {
    const inner = node('inner', 'group', 100, 100, 300, 200);
    const n = node('n', 'image', 150, 150, 50, 50);
    expect(groupDropTarget(new Set(['inner', 'n']), [groupA, inner, n])).toBeUndefined();
    expect(groupDropTarget(new Set(['n']), [groupA, inner, n])?.id).toBe('inner');
    expect(containingGroup(n, [groupA, inner, n])?.id).toBe('inner');
    expect(containingGroup(inner, [groupA, inner, n])?.id).toBe('A');
    // a dragged group keeps its members, which move with it
    const moved = dropGrouping(new Set(['inner', 'n']), [groupA, inner, { ...n, metadata: { groupId: 'inner' } }]);
    expect(moved[2].metadata.groupId).toBe('inner');
  });
});

describe('placement', () => {
  const block = node('block', 'image', 0, 0, 100, 100);

  test.each([
    ['a free place is kept', { x: 500, y: 0, width: 100, height: 100 }, { x: 500, y: 0 }],
    // only 160 away clears the block with its gap; on ring 4 four points lie nearest, and with
    // i running outer from -4 the left one is found first
    ['on the block', { x: 0, y: 0, width: 100, height: 100 }, { x: -160, y: 0 }],
    ['close beside it', { x: 110, y: 0, width: 100, height: 100 }, { x: 150, y: 0 }],
  ])('%s', (_name, rect, want) => {
    expect(freeSpot(rect, [block])).toEqual(want);
  });

  test('groups and hidden children are no obstacles', () => {
    const rect = { x: 0, y: 0, width: 100, height: 100 };
    expect(freeSpot(rect, [node('g', 'group', 0, 0, 760, 480)])).toEqual({ x: 0, y: 0 });
    expect(freeSpot(rect, [block], new Set(['block']))).toEqual({ x: 0, y: 0 });
  });

  test('with nothing free within 30 rings the requested place is used', () => {
    const wall = node('wall', 'image', -5000, -5000, 10000, 10000);
    expect(freeSpot({ x: 10, y: 20, width: 100, height: 100 }, [wall])).toEqual({ x: 10, y: 20 });
  });

  test('placing a node that is free returns the same record', () => {
    const n = node('n', 'image', 500, 500);
    expect(placeWithoutOverlap(n, [block, n])).toBe(n);
    expect(placeWithoutOverlap(node('m', 'image', 0, 0), [block]).position).toEqual({ x: -160, y: 0 });
  });

  test('folded children stack behind their root', () => {
    const root = node('r', 'image', 100, 200, 340, 240, { batchChildIds: ['a', 'b'] });
    expect(collapsedPosition(node('b', 'image', 0, 0), root)).toEqual({ x: 100 + 34 + 14, y: 200 + 14 + 8 });
    expect(collapsedPosition(node('z', 'image', 0, 0), root)).toBeUndefined();
  });

  const sb = (left: number, top: number, right: number, bottom: number) => ({ left, top, right, bottom });
  const surface = sb(0, 0, 1200, 800);
  test.each([
    ['inside already', sb(300, 200, 640, 440), sb(170, 456, 770, 700), undefined],
    // below the bottom: moves up just enough
    ['panel below the edge', sb(300, 300, 640, 540), sb(170, 556, 770, 900), { x: 0, y: -116 }],
    // under the tool bar on the left: moves right
    ['left of the safe area', sb(20, 200, 360, 440), sb(-110, 456, 490, 700), { x: 198, y: 0 }],
    // too tall together, the node's top under the header: the node is not pushed further out
    ['only the panel fits, the node cut at the top', sb(300, 0, 640, 400), sb(170, 416, 770, 900), undefined],
    // too tall together, the node seen whole: the panel comes up until the node reaches the top
    ['only the panel fits, the node seen whole', sb(300, 100, 640, 400), sb(170, 416, 770, 900), { x: 0, y: -24 }],
    // not even the panel fits: its top goes to the safe top, unless the node would leave
    ['nothing fits', sb(300, 0, 640, 100), sb(170, 116, 770, 1116), undefined],
    ['nothing fits, the node low down', sb(300, 300, 640, 400), sb(170, 416, 770, 1416), { x: 0, y: -224 }],
    // the panel seen whole: the view moves only as far as it stays seen
    ['the panel seen, the title under the header', sb(300, 60, 640, 300), sb(170, 316, 770, 700), { x: 0, y: 72 }],
    ['the panel seen, no room below it', sb(300, 60, 640, 300), sb(170, 316, 770, 784), undefined],
    // a small card low in the window with a tall panel (a shot at zoom 0.6): it stays in sight
    ['a shot card and its tall panel', sb(500, 500, 623, 635), sb(262, 645, 862, 1290), { x: 0, y: -424 }],
  ])('panel auto-pan: %s', (_name, nodeBox, panel, want) => {
    expect(panelAutoPan(surface, nodeBox, panel)).toEqual(want);
  });

  // the side panel 280 wide and the zoom control cover the surface beside the header and tool bar
  const covered = chromeInsets({ sidePanelWidth: 280, minimap: false });
  test.each([
    // under the side panel: moves left until it ends 16 short of it
    [
      'under the side panel',
      sb(700, 200, 1040, 440),
      sb(570, 456, 1170, 700),
      { x: -(1170 - (1200 - 292 - 16)), y: 0 },
    ],
    // over the zoom control: moves up until it ends 16 above it
    ['over the zoom control', sb(300, 300, 640, 540), sb(170, 556, 770, 760), { x: 0, y: -(760 - (800 - 56 - 16)) }],
    // room enough between them: nothing moves
    ['clear of both', sb(300, 200, 640, 440), sb(170, 456, 770, 700), undefined],
  ])('panel auto-pan clear of the fixed controls: %s', (_name, nodeBox, panel, want) => {
    expect(panelAutoPan(surface, nodeBox, panel, covered)).toEqual(want);
  });

  test('a panel may be as tall as the room between the header and the zoom control, in its own pixels', () => {
    const size = (height: number) => ({ width: 1200, height });
    expect(panelFrame(size(800), covered, 1).maxHeight).toBe(800 - 76 - 72);
    // zoomed out it is drawn at 0.8: the same room holds more of its pixels
    expect(panelFrame(size(800), covered, 0.5).maxHeight).toBeCloseTo((800 - 76 - 72) / 0.8);
    // below a node: what the node and its title leave
    expect(panelFrame(size(800), covered, 1, 220).maxHeight).toBe(800 - 76 - 72 - 56 - 236);
    // a window too low for that still leaves the panel some height
    expect(panelFrame(size(200), covered, 1).maxHeight).toBe(160);
  });

  // the drawn scale follows the zoom between 0.8 and 1.25
  test.each([
    [0.2, 0.8],
    [0.52, 0.8],
    [1, 1],
    [1.2, 1.2],
    [1.49, 1.25],
    [5, 1.25],
  ])('a panel at zoom %s is drawn at %s', (k, drawn) => {
    const f = panelFrame({ width: 1600, height: 1000 }, covered, k);
    expect(f.scale * k).toBeCloseTo(drawn);
  });

  // the least window beside the widest side panel: tool bar 64 + 24, side panel 492 + 16
  const narrow = { left: 64, top: 56, right: 492, bottom: 56 };
  test.each([
    ['room enough: as asked', 1600, covered, 1, 600],
    ['least window, widest side panel: the room', 1100, narrow, 1, 1100 - 88 - 508],
    ['the same zoomed out: drawn at 0.8, as asked', 1100, narrow, 0.5, 600],
    ['the same zoomed in: drawn at 1.25', 1100, narrow, 1.5, (1100 - 88 - 508) / 1.25],
    ['no room at all: still some width', 600, narrow, 1, 320],
  ])('a panel drawn within the room beside the fixed controls: %s', (_name, surfaceWidth, insets, k, want) => {
    const f = panelFrame({ width: surfaceWidth, height: 1000 }, insets, k);
    expect(Math.min(600, f.maxWidth)).toBeCloseTo(want);
  });
});
