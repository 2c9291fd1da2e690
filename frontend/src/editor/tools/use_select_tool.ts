// The select tool on the page: presses are caught on the editor before nodes see them, and the
// rest of a gesture follows the pointer on the window.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { LiveGesture } from '../../canvas/surface/live_gesture';
import { SelectTool, type ToolEnv, type ToolState } from './select_tool';
import type { Corner } from './resize';

export interface ToolView {
  state: ToolState;
  dropGroup: string | undefined;
}

// Presses inside these belong to the element (buttons, fields, players, panels).
const OWN_INPUT = 'button, a, input, textarea, select, video, audio, [data-canvas-no-zoom], [contenteditable="true"]';
const CORNERS = new Set<string>(['nw', 'ne', 'sw', 'se']);

export type SelectToolEnv = Omit<ToolEnv, 'changed' | 'frame' | 'cancelFrame' | 'live'>;

export function useSelectTool(env: SelectToolEnv, spaceHeld: RefObject<boolean>) {
  const latest = useRef(env);
  latest.current = env;
  const [view, setView] = useState<ToolView>({ state: { kind: 'idle' }, dropGroup: undefined });
  const [live] = useState(() => new LiveGesture());
  const tool = useMemo(
    () =>
      new SelectTool({
        live,
        nodes: () => latest.current.nodes(),
        viewport: () => latest.current.viewport(),
        selection: () => latest.current.selection(),
        hidden: () => latest.current.hidden(),
        toWorld: (x, y) => latest.current.toWorld(x, y),
        setNodes: (u) => latest.current.setNodes(u),
        setSelection: (s) => latest.current.setSelection(s),
        setDragging: (on) => latest.current.setDragging(on),
        click: (id) => latest.current.click(id),
        connect: (d, t) => latest.current.connect(d, t),
        dropOnCard: (d, x, y) => latest.current.dropOnCard?.(d, x, y) ?? false,
        openCreateMenu: (d, p) => latest.current.openCreateMenu(d, p),
        changed: (state, dropGroup) =>
          setView((v) =>
            v.state.kind === 'idle' && state.kind === 'idle' && v.dropGroup === dropGroup ? v : { state, dropGroup },
          ),
        frame: (run) => requestAnimationFrame(run),
        cancelFrame: (id) => cancelAnimationFrame(id),
      }),
    [live],
  );

  useEffect(() => {
    const move = (e: PointerEvent) => {
      if (tool.busy) tool.move(e.clientX, e.clientY, e.buttons);
    };
    const up = (e: PointerEvent) => {
      if (tool.busy) tool.release(e.clientX, e.clientY);
    };
    const cancel = () => {
      if (tool.busy) tool.cancel();
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
    window.addEventListener('blur', cancel);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', cancel);
      window.removeEventListener('blur', cancel);
      tool.cancel();
    };
  }, [tool]);

  // On the editor's root in the capture phase: a press on a node, one of its ports or corners.
  const onPointerDownCapture = (e: ReactPointerEvent) => {
    if (e.button !== 0 || spaceHeld.current) return;
    const t = e.target instanceof Element ? e.target : null;
    const nodeEl = t?.closest('[data-node-id]');
    if (!t || !nodeEl) return;
    const nodeId = nodeEl.getAttribute('data-node-id') ?? '';
    const port = t.closest('[data-node-port]')?.getAttribute('data-node-port');
    if (port === 'source' || port === 'target') {
      e.preventDefault();
      tool.pressPort(nodeId, port, e.clientX, e.clientY);
      return;
    }
    const corner = t.closest('[data-node-resize]')?.getAttribute('data-node-resize');
    if (corner && CORNERS.has(corner)) {
      e.preventDefault();
      tool.pressCorner(nodeId, corner as Corner, e.clientX, e.clientY);
      return;
    }
    if (t.closest(OWN_INPUT)) return;
    tool.pressNode(nodeId, e.clientX, e.clientY, e);
  };

  return { tool, view, live, onPointerDownCapture };
}
