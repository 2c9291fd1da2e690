// What the surface draws for the current view: the nodes and connections in sight and a little
// beyond (the same lists while the view stays in the region they were made for, so a pan
// neither works them out again nor draws the node layer again), the lit
// connections, the surface's measured size, and an opened panel panned into sight.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { CanvasNode, Connection } from '../canvas/types';
import { useEditorState, type EditorController } from './editor_controller';
import {
  connectionsForRegion,
  drawnRegion,
  hiddenBatchChildren,
  nodesForRegion,
  regionCovers,
  regionHolds,
  regionTooLarge,
  sameOrNext,
  type DrawnRegion,
  type Size,
} from './geometry';
import { relatedTo } from './node_view_wiring';
import { panelAutoPan } from './tools/placement';

// how long the view stays still before a list larger than it needs is made smaller
export const DRAWN_REST_MS = 400;

export function useDrawn(
  ctl: EditorController,
  p: {
    drawable: CanvasNode[];
    hidden: Set<string>;
    surfaceSize: Size;
    hovered: string | null;
    collapsing: ReadonlySet<string>;
  },
) {
  const { drawable, hidden, surfaceSize, hovered, collapsing } = p;
  const loaded = useEditorState(ctl, (s) => s.loaded);
  const connections = useEditorState(ctl, (s) => s.connections);
  const selection = useEditorState(ctl, (s) => s.selection);
  const selectedConnection = useEditorState(ctl, (s) => s.selectedConnection);
  const panelNode = useEditorState(ctl, (s) => s.panelNode);

  // Surface size from its element; empty measurements are ignored.
  useEffect(() => {
    const el = ctl.surfaceEl.current;
    if (!loaded || !el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      const width = el.clientWidth;
      const height = el.clientHeight;
      if (width <= 0 || height <= 0) return;
      ctl.set('surfaceSize', (s) => (s.width === width && s.height === height ? s : { width, height }));
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [loaded, ctl]);

  // An opened panel partly out of sight, or under a fixed control, pans the view just enough to
  // show it whole; measured two frames on, once the panel has its size.
  useEffect(() => {
    if (!panelNode) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        const surface = ctl.surfaceEl.current;
        const sel = CSS.escape(panelNode);
        const panel = surface?.querySelector(`[data-canvas-node-panel="${sel}"]`);
        const own = surface?.querySelector(`[data-node-id="${sel}"]`);
        if (!surface || !panel || !own) return;
        const box = (el: Element) => el.getBoundingClientRect();
        const shift = panelAutoPan(box(surface), box(own), box(panel), ctl.mirror.current.insets);
        if (shift) ctl.set('viewport', (v) => ({ ...v, x: v.x + shift.x, y: v.y + shift.y }));
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [panelNode, ctl]);

  const related = useMemo(() => relatedTo(hovered, selection, connections), [hovered, selection, connections]);
  // a folding batch keeps its children drawn while they move back under the root
  const drawHidden = useMemo(
    () => (collapsing.size ? hiddenBatchChildren(drawable, collapsing) : hidden),
    [drawable, hidden, collapsing],
  );

  // The lists are made for a region around the view and hold while the view stays inside it: a
  // frame that only moves the view looks at no node or connection, and renders nothing here: the
  // view is read from the store, and only a view the region no longer serves sets a new one.
  const [area, setArea] = useState<DrawnRegion>(() => drawnRegion(ctl.get().viewport, surfaceSize));
  const region = useRef<DrawnRegion>(area);
  const size = useRef(surfaceSize);
  size.current = surfaceSize;
  useEffect(() => {
    let rest = 0;
    const renew = () => {
      const next = drawnRegion(ctl.get().viewport, size.current);
      region.current = next;
      setArea(next);
    };
    const check = () => {
      clearTimeout(rest);
      const v = ctl.get().viewport;
      if (!regionCovers(region.current, v, size.current)) renew();
      // A list that only holds more than the view needs (zoomed in since it was made) is made
      // smaller once the view rests: unmounting hundreds of cards is no work for a frame of a zoom.
      else if (regionTooLarge(region.current, v)) rest = window.setTimeout(renew, DRAWN_REST_MS);
    };
    check();
    const unsubscribe = ctl.store.subscribe((now, was) => {
      if (now.viewport !== was.viewport) check();
    });
    return () => {
      unsubscribe();
      clearTimeout(rest);
    };
  }, [ctl, surfaceSize]);
  const lastDrawn = useRef<{ list: CanvasNode[]; ids: Set<string> }>({ list: [], ids: new Set() });
  const drawn = useMemo(() => {
    const last = lastDrawn.current;
    // a region held only because its list had every node is made afresh once the nodes change
    const made =
      area.whole && !regionHolds({ ...area, whole: false }, ctl.get().viewport, surfaceSize)
        ? drawnRegion(ctl.get().viewport, surfaceSize)
        : area;
    region.current = made;
    const list = sameOrNext(
      last.list,
      nodesForRegion(drawable, made, ctl.get().viewport, surfaceSize, drawHidden, last.ids),
    );
    if (list !== last.list) lastDrawn.current = { list, ids: new Set(list.map((n) => n.id)) };
    made.whole = list.length === drawable.length - drawHidden.size;
    return list;
  }, [ctl, drawable, area, surfaceSize, drawHidden]);
  const byId = useMemo(() => new Map(drawable.map((n) => [n.id, n])), [drawable]);
  const lastConnections = useRef<{ list: Connection[]; kept: Set<Connection> }>({ list: [], kept: new Set() });
  const shownConnections = useMemo(() => {
    const last = lastConnections.current;
    const list = sameOrNext(
      last.list,
      connectionsForRegion(
        connections,
        byId,
        region.current ?? area,
        ctl.get().viewport,
        surfaceSize,
        drawHidden,
        last.kept,
      ),
    );
    if (list !== last.list) lastConnections.current = { list, kept: new Set(list) };
    return list;
  }, [ctl, connections, byId, area, surfaceSize, drawHidden]);
  const activeConnections = useMemo(
    () => (selectedConnection ? new Set([...related.connections, selectedConnection]) : related.connections),
    [selectedConnection, related.connections],
  );
  return { related, drawn, shownConnections, activeConnections };
}
