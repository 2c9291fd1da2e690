// The select tool: presses on nodes, ports, corners and the empty plane become selections,
// marquees, drags, resizes and connections. A marquee and a drag show each move through the live
// gesture, at most once a frame, and write the selection, the positions or the size once, at the
// end: one undo step, and no document change on a frame.
import type { DragHandle } from '../../canvas/connection_rule';
import { NodeType, type CanvasNode, type Point, type Viewport } from '../../canvas/types';
import { boxOf } from '../../canvas/surface/surface_math';
import type { LiveGesture } from '../../canvas/surface/live_gesture';
import type { Box } from '../geometry';
import { connectionDropTarget } from './hit_test';
import { isDragMove, movedNodes, movingSet, startPositions, worldDelta } from './drag';
import { dropGrouping, groupDropTarget } from './groups';
import { marqueeBox, marqueeSelection } from './marquee';
import { keepsRatio, ratioOf, resizedBox, resizeMinimum, type Corner, type ResizeStart } from './resize';

export type ToolState =
  | { kind: 'idle' }
  | {
      kind: 'pointing' | 'dragging';
      nodeId: string;
      start: Point;
      moving: Set<string>;
      starts: Map<string, Point>;
      delta: Point;
      // the group the carried nodes would drop into, as last shown
      dropGroup?: string;
    }
  | { kind: 'marquee'; start: Point; current: Point; base: ReadonlySet<string> }
  | { kind: 'resizing'; nodeId: string; start: Point; resize: ResizeStart; box: Box }
  | { kind: 'connecting'; nodeId: string; handle: DragHandle; pointer: Point; over: string | undefined };

export interface Modifiers {
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

// What the tool reads and writes; the editor supplies it.
export interface ToolEnv {
  nodes(): readonly CanvasNode[];
  viewport(): Viewport;
  selection(): ReadonlySet<string>;
  hidden(): ReadonlySet<string>;
  toWorld(clientX: number, clientY: number): Point;
  setNodes(update: (list: CanvasNode[]) => CanvasNode[]): void;
  setSelection(ids: ReadonlySet<string>): void;
  // true from the first real move of a drag or resize until it ends: saving and history wait
  setDragging(on: boolean): void;
  // a press on a node without movement
  click(nodeId: string): void;
  connect(drag: { nodeId: string; handle: DragHandle }, targetId: string): void;
  // a drop the editor takes before the drop target is looked for (a shot card in director mode)
  dropOnCard?(drag: { nodeId: string; handle: DragHandle }, clientX: number, clientY: number): boolean;
  openCreateMenu(drag: { nodeId: string; handle: DragHandle }, at: Point): void;
  // the tool's visible state changed (its kind, connection preview, drop target)
  changed(state: ToolState, dropGroup: string | undefined): void;
  // what a marquee or a drag shows between its writes
  live: LiveGesture;
  frame(run: () => void): number;
  cancelFrame(id: number): void;
}

const additive = (m: Modifiers) => m.shiftKey || m.ctrlKey || m.metaKey;

export class SelectTool {
  state: ToolState = { kind: 'idle' };
  private pending = 0;
  // a drag's groups and carried nodes as it began
  private groups: CanvasNode[] | null = null;
  private movers: CanvasNode[] | null = null;

  constructor(private readonly env: ToolEnv) {}

  get busy(): boolean {
    return this.state.kind !== 'idle';
  }

  // A press on a node's body: selection first, then a possible drag of the moving set.
  pressNode(nodeId: string, clientX: number, clientY: number, m: Modifiers): void {
    this.end();
    const env = this.env;
    const sel = env.selection();
    let next: ReadonlySet<string> = sel;
    if (additive(m)) {
      const s = new Set(sel);
      if (s.has(nodeId)) s.delete(nodeId);
      else s.add(nodeId);
      next = s;
    } else if (!sel.has(nodeId)) next = new Set([nodeId]);
    if (next !== sel) env.setSelection(next);
    if (!next.has(nodeId)) return;
    const nodes = env.nodes();
    const moving = movingSet(next, nodes);
    this.state = {
      kind: 'pointing',
      nodeId,
      start: { x: clientX, y: clientY },
      moving,
      starts: startPositions(moving, nodes),
      delta: { x: 0, y: 0 },
    };
  }

  pressEmpty(clientX: number, clientY: number, m: Modifiers): void {
    this.end();
    const p = this.env.toWorld(clientX, clientY);
    const add = additive(m);
    const base = add ? new Set(this.env.selection()) : new Set<string>();
    if (!add) this.env.setSelection(base);
    this.state = { kind: 'marquee', start: p, current: p, base };
    this.env.live.setBox(marqueeBox(p, p));
    this.env.changed(this.state, undefined);
  }

  pressPort(nodeId: string, handle: DragHandle, clientX: number, clientY: number): void {
    this.end();
    this.state = { kind: 'connecting', nodeId, handle, pointer: this.env.toWorld(clientX, clientY), over: undefined };
    this.env.changed(this.state, undefined);
  }

  pressCorner(nodeId: string, corner: Corner, clientX: number, clientY: number): void {
    this.end();
    const node = this.env.nodes().find((n) => n.id === nodeId);
    if (!node) return;
    const box = boxOf(node);
    const resize: ResizeStart = {
      box,
      corner,
      ratio: keepsRatio(node) ? ratioOf(node, box) : undefined,
      min: resizeMinimum(node.type),
    };
    this.state = { kind: 'resizing', nodeId, start: { x: clientX, y: clientY }, resize, box };
  }

  move(clientX: number, clientY: number, buttons = 1): void {
    const s = this.state;
    const env = this.env;
    if (s.kind === 'pointing' || s.kind === 'dragging') {
      const dx = clientX - s.start.x;
      const dy = clientY - s.start.y;
      s.delta = worldDelta(dx, dy, env.viewport().k);
      if (s.kind === 'pointing') {
        if (!isDragMove(dx, dy)) return;
        this.state = { ...s, kind: 'dragging' };
        env.setDragging(true);
        env.changed(this.state, undefined);
      }
      this.schedule();
    } else if (s.kind === 'marquee') {
      if (!buttons) return this.release(clientX, clientY);
      s.current = env.toWorld(clientX, clientY);
      this.schedule();
    } else if (s.kind === 'resizing') {
      const k = env.viewport().k;
      const box = resizedBox(s.resize, (clientX - s.start.x) / k, (clientY - s.start.y) / k);
      if (box.width === s.box.width && box.height === s.box.height && box.x === s.box.x && box.y === s.box.y) return;
      const first = s.box === s.resize.box;
      s.box = box;
      if (first) {
        env.setDragging(true);
        env.changed(s, undefined);
      }
      this.schedule();
    } else if (s.kind === 'connecting') {
      const p = env.toWorld(clientX, clientY);
      const t = connectionDropTarget(p, env.viewport().k, s, env.nodes(), env.hidden());
      s.pointer = p;
      s.over = t.node?.id;
      env.changed({ ...s }, undefined);
    }
  }

  release(clientX: number, clientY: number): void {
    const s = this.state;
    const env = this.env;
    this.cancelPending();
    if (s.kind === 'pointing') {
      this.reset();
      if (s.moving.size === 1) env.click(s.nodeId);
    } else if (s.kind === 'dragging') {
      env.setNodes((list) => dropGrouping(s.moving, movedNodes(list, s.starts, s.delta)));
      this.reset();
      env.setDragging(false);
    } else if (s.kind === 'marquee') {
      this.flush(s);
      env.setSelection(new Set([...s.base, ...env.live.sweptNow()]));
      this.reset();
    } else if (s.kind === 'resizing') {
      this.reset();
      if (s.box !== s.resize.box) {
        this.writeBox(s.nodeId, s.box);
        env.setDragging(false);
      }
    } else if (s.kind === 'connecting') {
      this.reset();
      const p = env.toWorld(clientX, clientY);
      const t = connectionDropTarget(p, env.viewport().k, s, env.nodes(), env.hidden());
      const drag = { nodeId: s.nodeId, handle: s.handle };
      if (env.dropOnCard?.(drag, clientX, clientY)) return;
      if (t.node) env.connect(drag, t.node.id);
      else if (!t.near) env.openCreateMenu(drag, p);
    }
  }

  // Pointer cancel or a lost window: what the last frame wrote stays, nothing more happens.
  cancel(): void {
    const s = this.state;
    this.cancelPending();
    if (s.kind === 'dragging') {
      const shown = this.env.live.delta();
      this.env.setNodes((list) => movedNodes(list, s.starts, shown));
    } else if (s.kind === 'resizing') {
      const shown = this.env.live.resizedBox(s.nodeId);
      if (shown) this.writeBox(s.nodeId, shown);
    } else if (s.kind === 'marquee') {
      this.env.setSelection(new Set([...s.base, ...this.env.live.sweptNow()]));
    }
    this.reset();
    if (s.kind === 'dragging' || (s.kind === 'resizing' && s.box !== s.resize.box)) this.env.setDragging(false);
  }

  private end(): void {
    if (this.state.kind !== 'idle') this.cancel();
  }

  private reset(): void {
    this.state = { kind: 'idle' };
    this.groups = this.movers = null;
    this.env.live.reset();
    this.env.changed(this.state, undefined);
  }

  private cancelPending(): void {
    if (this.pending) this.env.cancelFrame(this.pending);
    this.pending = 0;
  }

  private schedule(): void {
    if (this.pending) return;
    this.pending = this.env.frame(() => {
      this.pending = 0;
      this.flush(this.state);
    });
  }

  private flush(s: ToolState): void {
    const env = this.env;
    if (s.kind === 'dragging') {
      const { starts, delta, moving } = s;
      env.live.carry(delta);
      // only the groups and the carried nodes, not the whole list, on each frame
      const groups = this.groups ?? (this.groups = env.nodes().filter((n) => n.type === NodeType.Group));
      const movers = this.movers ?? (this.movers = env.nodes().filter((n) => moving.has(n.id)));
      const target = groupDropTarget(moving, [...groups, ...movedNodes(movers, starts, delta)])?.id;
      if (target !== s.dropGroup) {
        s.dropGroup = target;
        env.changed(s, target);
      }
    } else if (s.kind === 'marquee') {
      const box = marqueeBox(s.start, s.current);
      const hit = marqueeSelection(env.nodes(), box, env.hidden());
      for (const id of s.base) hit.delete(id);
      env.live.sweep(hit);
      env.live.setBox(box);
    } else if (s.kind === 'resizing') {
      env.live.resize(s.nodeId, s.box);
    }
  }

  private writeBox(nodeId: string, b: Box): void {
    this.env.setNodes((list) =>
      list.map((n) => (n.id === nodeId ? { ...n, position: { x: b.x, y: b.y }, width: b.width, height: b.height } : n)),
    );
  }
}
