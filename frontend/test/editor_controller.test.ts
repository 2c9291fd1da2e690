import { afterEach, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import type { CanvasNode, Connection } from '../src/canvas/types';
import { EditorController, type Snapshot } from '../src/editor/editor_controller';
import { SHOW_MARGIN } from '../src/editor/visible_plane';
import { registerLiveCanvas } from '../src/stores/live_canvas';

const node = (id: string, extra: Partial<CanvasNode> = {}): CanvasNode => ({
  id,
  type: 'image',
  title: id,
  position: { x: 0, y: 0 },
  width: 100,
  height: 100,
  metadata: {},
  ...extra,
});
const link = (id: string, from: string, to: string): Connection => ({ id, fromNodeId: from, toNodeId: to });

const opened = (nodes: CanvasNode[], connections: Connection[] = []): Snapshot => ({
  nodes,
  connections,
  chatSessions: [],
  activeChatId: null,
  backgroundMode: 'dots',
  showImageInfo: false,
});

// an edit as the editor records it: the state changes and the history hears of it
function edit(ctl: EditorController, nodes: CanvasNode[]) {
  ctl.setNodes(nodes);
  ctl.history.changed(() => ctl.snapshot());
}

const controllers: EditorController[] = [];
function make(id = 'c1') {
  const ctl = new EditorController(id);
  controllers.push(ctl);
  return ctl;
}
afterEach(() => {
  for (const c of controllers.splice(0)) c.dispose();
  vi.useRealTimers();
});

describe('editor controller history', () => {
  test('an undo right after an edit undoes it, closes what was open, and redo puts it back', () => {
    vi.useFakeTimers();
    const ctl = make();
    const a = node('a');
    ctl.open(opened([a]), { x: 0, y: 0, k: 1 });
    edit(ctl, [a, node('b')]);
    ctl.select(['b']);
    ctl.store.setState({ panelNode: 'b', contextMenu: { type: 'node', x: 1, y: 2, nodeId: 'b' } });

    ctl.undo();
    expect(ctl.get().nodes.map((n) => n.id)).toEqual(['a']);
    expect(ctl.get().selection.size).toBe(0);
    expect(ctl.get().panelNode).toBeNull();
    expect(ctl.get().contextMenu).toBeNull();
    // the restored state itself is no new edit, and once in place the flags follow
    ctl.history.changed(() => ctl.snapshot());
    vi.runAllTimers();
    expect([ctl.get().canUndo, ctl.get().canRedo]).toEqual([false, true]);

    ctl.redo();
    vi.runAllTimers();
    expect(ctl.get().nodes.map((n) => n.id)).toEqual(['a', 'b']);
    expect([ctl.get().canUndo, ctl.get().canRedo]).toEqual([true, false]);
  });

  test('text a field still holds goes in before an undo, which takes it as one step', () => {
    vi.useFakeTimers();
    const ctl = make();
    const a = node('a');
    ctl.open(opened([a]), { x: 0, y: 0, k: 1 });
    // a field typed into: its text is not in the document yet
    let typed: string | null = '一只猫';
    const release = ctl.holdEdit(() => {
      if (typed === null) return;
      const prompt = typed;
      typed = null;
      ctl.setNodes((list) => list.map((n) => ({ ...n, metadata: { ...n.metadata, prompt } })));
    });
    ctl.undo();
    expect(ctl.get().nodes[0].metadata).toEqual({});
    vi.runAllTimers();
    ctl.redo();
    expect(ctl.get().nodes[0].metadata).toEqual({ prompt: '一只猫' });
    // a run asks for it too; a released field is asked no more
    typed = '两只猫';
    ctl.flushEdits();
    expect(ctl.get().nodes[0].metadata).toEqual({ prompt: '两只猫' });
    release();
    typed = '三只猫';
    ctl.flushEdits();
    expect(ctl.get().nodes[0].metadata).toEqual({ prompt: '两只猫' });
  });

  test('opening a document starts a fresh history with nothing to undo', () => {
    vi.useFakeTimers();
    const ctl = make();
    ctl.open(opened([node('a')]), { x: 0, y: 0, k: 1 });
    edit(ctl, [node('a'), node('b')]);
    vi.runAllTimers();
    expect(ctl.get().canUndo).toBe(true);
    ctl.open(opened([node('x')]), { x: 5, y: 6, k: 2 });
    expect([ctl.get().canUndo, ctl.get().canRedo]).toEqual([false, false]);
    expect(ctl.get().viewport).toEqual({ x: 5, y: 6, k: 2 });
    ctl.undo();
    expect(ctl.get().nodes.map((n) => n.id)).toEqual(['x']);
  });
});

describe('editor controller edits', () => {
  test('writes after the page is left go to the open editor registry, not the dropped state', () => {
    const ctl = make('left-canvas');
    ctl.open(opened([node('a')]), { x: 0, y: 0, k: 1 });
    const unmount = ctl.mount();
    const live = { nodes: vi.fn(), connections: vi.fn() };
    const unregister = registerLiveCanvas('left-canvas', live);
    const add = (list: CanvasNode[]) => [...list, node('late')];

    ctl.setNodes(add);
    expect(ctl.get().nodes.map((n) => n.id)).toEqual(['a', 'late']);
    expect(live.nodes).not.toHaveBeenCalled();

    unmount();
    ctl.setNodes(add);
    ctl.setConnections([link('l', 'a', 'late')]);
    expect(live.nodes).toHaveBeenCalledWith(add);
    expect(live.connections).toHaveBeenCalledWith([link('l', 'a', 'late')]);
    expect(ctl.get().nodes.map((n) => n.id)).toEqual(['a', 'late']);
    unregister();
  });

  test('an edit of the drawable nodes keeps the other records after them', () => {
    const ctl = make();
    const stray = { note: 'kept' } as unknown as CanvasNode;
    ctl.setNodes([node('a'), stray, node('b')]);
    const seen: string[][] = [];
    ctl.editDrawable((list) => {
      seen.push(list.map((n) => n.id));
      return [...list, node('c')];
    });
    expect(seen).toEqual([['a', 'b']]);
    expect(ctl.get().nodes).toEqual([node('a'), node('b'), node('c'), stray]);
  });

  test.each([
    ['the panel and the running node go with their node', 'a', 'a', null, null],
    ['others stay', 'b', 'b', 'b', 'b'],
  ])('forgetting removed nodes: %s', (_, panel, running, panelAfter, runningAfter) => {
    const ctl = make();
    ctl.store.setState({
      panelNode: panel,
      runningNode: running,
      contextMenu: { type: 'node', x: 0, y: 0, nodeId: 'a' },
    });
    ctl.forget(new Set(['a']));
    expect(ctl.get().panelNode).toBe(panelAfter);
    expect(ctl.get().runningNode).toBe(runningAfter);
    expect(ctl.get().contextMenu).toBeNull();
  });

  test('a running mark is cleared only by the run that holds it', () => {
    const ctl = make();
    ctl.set('runningNode', 'b');
    ctl.clearRunning('a');
    expect(ctl.get().runningNode).toBe('b');
    ctl.clearRunning('b');
    expect(ctl.get().runningNode).toBeNull();
  });

  test('clearing the canvas empties it, closes its dialog and drops the selection', () => {
    const ctl = make();
    ctl.open(opened([node('a'), node('b')], [link('l', 'a', 'b')]), { x: 0, y: 0, k: 1 });
    ctl.store.setState({ selection: new Set(['a']), runningNode: 'a', clearOpen: true, panelNode: 'a' });
    ctl.clear();
    const s = ctl.get();
    expect([s.nodes, s.connections, s.selection.size, s.runningNode, s.panelNode, s.clearOpen]).toEqual([
      [],
      [],
      0,
      null,
      null,
      false,
    ]);
  });
});

describe('choosing nodes: the selection', () => {
  // a run's start selects its source and opens its panel; readers of the selection render only
  // when it changes
  test.each([
    ['the same nodes in another order keep it', ['a', 'b'], (c: EditorController) => c.select(['b', 'a']), true],
    ['the sole node with its panel keeps it', ['a'], (c: EditorController) => c.openPanel('a'), true],
    ['fewer nodes make a new one', ['a', 'b'], (c: EditorController) => c.select(['a']), false],
    ['another node with its panel makes a new one', ['a'], (c: EditorController) => c.openPanel('b'), false],
  ])('%s', (_, first, choose, kept) => {
    const ctl = make();
    ctl.open(opened([node('a'), node('b')]), { x: 0, y: 0, k: 1 });
    ctl.select(first);
    const before = ctl.get().selection;
    let notified = 0;
    const stop = ctl.store.subscribe((s, prev) => {
      if (s.selection !== prev.selection) notified++;
    });
    choose(ctl);
    stop();
    expect(ctl.get().selection === before).toBe(kept);
    expect(notified).toBe(kept ? 0 : 1);
  });
});

describe('nodes that came in from outside', () => {
  test("are shown once the user's gesture on the plane has ended, not during it", () => {
    const ctl = make();
    const unmount = ctl.mount();
    const surface = document.createElement('div');
    document.body.append(surface);
    ctl.surfaceEl.current = surface;
    ctl.set('surfaceSize', { width: 1600, height: 1000 });
    const far = [node('a', { position: { x: 3000, y: 300 } })];
    const press = (type: string, target: EventTarget) =>
      target.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1 }));
    press('pointerdown', surface);
    ctl.showAdded(far);
    expect(ctl.get().viewport).toEqual({ x: 0, y: 0, k: 1 });
    press('pointerup', window);
    // a press outside the plane (a dialog, the side panel) is no gesture on it
    press('pointerdown', document.body);
    ctl.showAdded(far);
    // a margin inside the plane's right edge
    expect(ctl.get().viewport.x).toBe(1600 - SHOW_MARGIN - 3100);
    unmount();
    surface.remove();
  });
});
