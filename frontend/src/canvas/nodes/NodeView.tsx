// One node on the plane: the frame at the node's place with its title label, badges, resize
// corners and ports, and inside it the content view of its type. Memoised on its own inputs, so
// pan and zoom render no view. Presses on the frame, its corners and ports belong to the editor's
// select tool, which finds them by their data attributes.
import { memo, useEffect, useRef, useState } from 'react';
import { formatBytes } from '../../storage/helpers';
import { runStateBadgeValue } from '../generation_helpers';
import { nodeBox } from '../document';
import { nodeTypeDefinition } from '../node_types';
import { NodeType, type CanvasNode, type Point } from '../types';
import { useCarriedTransform, useResized, useSwept } from '../surface/live_gesture';
import { FAR_STATUS_BORDERS, farPicture, nearMounts } from './far';
import { ContentEndsShort, FADE_HEIGHT } from './foot_fade';
import { isBatchRoot, NodeContent } from './NodeContent';
import type { SentSize } from './image/ImageView';
import { meta } from './read';
import { OUTPUT_BADGE, PARAM_BADGE, RENAME_TIP, RUN_STATE_TEXTS, SET_PRIMARY, UNTITLED_NODE } from './texts';
import { useNodeView } from './view_context';
import { usePlanePicture } from './picture_zoom';
import './nodes.css';
import { finite as num, text as str } from '../../util/read';

export const ACCENT = '#8B89F3';
const KIND_ACCENTS: Record<string, string> = { image: '#8E9BFF', video: '#A98CF6', audio: '#EA94C3', text: '#5FBFA8' };
const TITLE_MAX = 64;
const CORNERS = ['nw', 'ne', 'sw', 'se'] as const;

export interface NodeViewProps {
  node: CanvasNode;
  // place in the document, for stacking
  order: number;
  selected: boolean;
  related?: boolean;
  focusRelated?: boolean;
  connectionTarget?: boolean;
  connecting?: boolean;
  groupDropTarget?: boolean;
  showImageInfo?: boolean;
  groupMembers?: number;
  batchCount?: number;
  editRequest?: number;
  // an empty image node's size as its run sends it
  sentSize?: SentSize;
  // the batch root is unfolding its children
  batchOpening?: boolean;
  // carried by a drag still going on: its place when the drag began
  carriedFrom?: Point;
  // a batch child moving out of, or back into, the stack behind its root
  batchMotion?: BatchMotion;
  // zoomed far out: the box alone, with an image's or a video's picture
  far?: boolean;
}

export interface BatchMotion {
  phase: 'in' | 'out';
  index: number;
  // from the child's place to its stacked place, in world units
  dx: number;
  dy: number;
}

const MAX_STACKED = 5;

// The cards drawn behind a batch root: one fewer than its images, at most five.
export function stackedCards(count: number, spread: boolean): { x: number; y: number; turn: number; scale: number }[] {
  const n = Math.max(0, Math.min(count - 1, MAX_STACKED));
  return Array.from({ length: n }, (_, i) =>
    spread
      ? { x: 54 + 22 * i, y: 20 + 12 * i, turn: 8 + 5 * i, scale: 0.98 }
      : { x: 34 + 18 * i, y: 14 + 10 * i, turn: 6 + 4 * i, scale: 1 },
  );
}

function motionStyle(m: BatchMotion): React.CSSProperties {
  return {
    ['--batch-dx' as string]: `${m.dx}px`,
    ['--batch-dy' as string]: `${m.dy}px`,
    ['--batch-turn' as string]: `${6 + 4 * m.index}deg`,
    ['--batch-delay' as string]: `${45 + 24 * m.index}ms`,
  };
}

// The committed title: the trimmed typed one, else the old one, else the untitled text.
export function committedTitle(typed: string, old: string): string {
  return typed.trim() || old || UNTITLED_NODE;
}

function hasOutputPort(node: CanvasNode): boolean {
  if (node.type === NodeType.Group) return true;
  if (node.type === NodeType.Config) return false;
  return nodeTypeDefinition(node.type)?.hasSourceHandle !== false;
}

function imageInfo(node: CanvasNode, width: number, height: number): string {
  const m = meta(node);
  const w = Math.round(num(m.naturalWidth) ?? width);
  const h = Math.round(num(m.naturalHeight) ?? height);
  const bytes = num(m.bytes);
  return bytes !== undefined ? `${w} x ${h} · ${formatBytes(bytes)}` : `${w} x ${h}`;
}

export const NodeView = memo(function NodeView(props: NodeViewProps) {
  const { node, order, carriedFrom: from } = props;
  // Swept by a marquee still going on: only the border shows it until the release, as the
  // title, ports, ring and raise each change the pieces the page is painted in.
  const swept = useSwept(node.id);
  const selected = props.selected || swept;
  const settled = props.selected;
  const frame = useRef<HTMLDivElement | null>(null);
  // a resize shows its box here on each move; the document gets it once, at the release
  const resized = useResized(node.id);
  const b = resized ?? nodeBox(node);
  const carried = useCarriedTransform(frame, from !== undefined, b.x - (from?.x ?? 0), b.y - (from?.y ?? 0));
  const h = useNodeView();
  const palette = h.palette();
  const m = meta(node);
  const title = str(node.title);
  const [hovered, setHovered] = useState(false);
  const [typed, setTyped] = useState<string | null>(null);
  const [endsShort, setEndsShort] = useState(false);
  // Content once drawn stays mounted: far out it is only hidden (no layout, no paint), so
  // zooming across the edge and back mounts nothing again.
  // A card coming near for the first time keeps its far drawing until its turn to mount: the
  // cards a zoom brings across the edge mount a few a frame, not all in one.
  const [drawnNear, setDrawnNear] = useState(!props.far);
  useEffect(() => {
    if (props.far || drawnNear) return;
    return nearMounts.ask(() => setDrawnNear(true));
  }, [props.far, drawnNear]);
  const far = props.far || !drawnNear;
  // a child that came out with its root's unfolding plays that entry once, from where it mounted
  const [entry] = useState(() => (props.batchMotion?.phase === 'in' ? props.batchMotion : undefined));
  const motion = props.batchMotion?.phase === 'out' ? props.batchMotion : entry;

  const isGroup = node.type === NodeType.Group;
  const highlighted = !!(props.connectionTarget || selected || props.focusRelated);
  const ringed = !!(props.connectionTarget || settled || props.focusRelated);
  const media = (node.type === NodeType.Image || node.type === NodeType.Video) && !!str(m.content);
  const transparent = media || nodeTypeDefinition(node.type)?.transparentBackground === true;
  const batchChildWithContent = !!str(m.batchRootId) && node.type === NodeType.Image && !!str(m.content);
  const accent = KIND_ACCENTS[node.type] ?? ACCENT;
  let border = palette.node.stroke;
  if (highlighted) border = ACCENT;
  else if (props.related && !batchChildWithContent) border = palette.node.faint;
  if (far && !highlighted) border = FAR_STATUS_BORDERS[str(m.status)] ?? border;
  const showPorts = hovered || settled || !!props.connecting;
  // A resize starts on a node the pointer is over or one selected: an idle node carries no
  // corners, each being a positioned piece the window walks and paints on every repaint.
  const showCorners = hovered || settled || resized !== undefined;
  const badge = runStateBadgeValue(node.metadata ?? {});

  const commitTitle = () => {
    if (typed === null) return;
    const next = committedTitle(typed, title);
    setTyped(null);
    if (next !== title) h.titleChange(node.id, next);
  };

  const onDoubleClick = (e: React.MouseEvent) => {
    if ((e.target as Element).closest?.('[data-node-title], [data-canvas-no-zoom], button')) return;
    if (isBatchRootWithMany(node)) return h.toggleBatch(node.id);
    if (node.type === NodeType.Image && str(m.content)) return h.viewImage(node.id);
    if (node.type === NodeType.Text) h.openPanel(node.id);
  };

  const level = isGroup ? 0 : settled ? 2 : 1;
  const root = isBatchRoot(node);
  const expanded = m.imageBatchExpanded === true;
  const motionClass = motion ? (motion.phase === 'in' ? ' node-batch-enter' : ' node-batch-leave') : '';
  return (
    <div
      ref={frame}
      className={`node-view${isGroup ? ' node-view-group' : ''}${motionClass}`}
      data-node-id={node.id}
      data-node-type={typeof node.type === 'string' ? node.type : undefined}
      data-selected={selected ? '' : undefined}
      style={{
        // A carried node stays at its place and moves by a transform of its own layer: changing
        // its left and top would move its clip too, and the page would sort every node of the
        // canvas into layers again on each frame of the drag.
        left: from ? from.x : b.x,
        top: from ? from.y : b.y,
        transform: from ? `translate(${b.x - from.x + carried.x}px, ${b.y - from.y + carried.y}px)` : undefined,
        willChange: from ? 'transform' : undefined,
        width: b.width,
        height: b.height,
        zIndex: level * 100000 + order,
        color: palette.node.text,
        ['--node-accent' as string]: accent,
        ...(motion ? motionStyle(motion) : null),
      }}
      // No node takes the hover while a button is held: a marquee or a drag passing over nodes
      // would otherwise show and hide their titles and ports, and their neighbours' marks, on
      // every node it crosses. The node under a released pointer takes it on the next move.
      onPointerEnter={(e) => {
        if (e.buttons) return;
        setHovered(true);
        h.hover(node.id, true);
      }}
      onPointerMove={(e) => {
        if (hovered || e.buttons) return;
        setHovered(true);
        h.hover(node.id, true);
      }}
      onPointerLeave={() => {
        setHovered(false);
        h.hover(node.id, false);
      }}
      onDoubleClick={onDoubleClick}
      onContextMenu={(e) => h.contextMenu(node.id, e)}
    >
      {settled || hovered || typed !== null ? (
        <div className="node-title" data-node-title="" title={RENAME_TIP} style={{ color: palette.node.label }}>
          {typed !== null ? (
            <input
              autoFocus
              maxLength={TITLE_MAX}
              value={typed}
              onFocus={(e) => e.currentTarget.select()}
              onChange={(e) => setTyped(e.currentTarget.value)}
              onPointerDown={(e) => e.stopPropagation()}
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === 'Enter') commitTitle();
                else if (e.key === 'Escape') setTyped(null);
              }}
              onBlur={commitTitle}
            />
          ) : (
            <span onDoubleClick={() => setTyped(title)}>{title || UNTITLED_NODE}</span>
          )}
        </div>
      ) : null}
      {root ? (
        <div
          className={`node-batch-stack${hovered ? ' is-hovered' : ''}`}
          data-batch-stack={expanded ? 'expanded' : 'folded'}
          aria-hidden
        >
          {stackedCards(props.batchCount ?? 0, !!props.batchOpening).map((c, i) => (
            <div
              key={i}
              className="node-batch-card"
              style={{
                transform: `translate(${c.x}px, ${c.y}px) rotate(${c.turn}deg) scale(${c.scale})`,
                opacity: expanded ? 0.34 : 1,
                zIndex: -1 - i,
                background: palette.node.fill,
                borderColor: palette.node.stroke,
              }}
            />
          ))}
        </div>
      ) : null}
      <div
        className="node-body"
        style={{
          background: isGroup ? palette.node.panel : transparent ? 'transparent' : palette.node.fill,
          borderColor: isGroup && (highlighted || props.groupDropTarget) ? ACCENT : border,
          borderStyle: isGroup ? 'dashed' : 'solid',
          // far out a selection shows by its border alone
          boxShadow:
            ringed && !far
              ? `0 0 0 3px rgba(139,137,243,.25)`
              : props.groupDropTarget
                ? `0 0 0 3px ${ACCENT}`
                : undefined,
        }}
      >
        {far ? <FarPicture node={node} /> : null}
        {drawnNear ? (
          // The content is clipped by a box of its own inside the border: a clip on the bordered
          // body itself makes the page paint every node again as the view moves.
          <div
            className={`node-clip${node.type === NodeType.Image && media ? ' node-clip-picture' : ''}`}
            style={far ? { display: 'none' } : undefined}
          >
            <ContentEndsShort.Provider value={setEndsShort}>
              <NodeContent
                node={node}
                members={props.groupMembers ?? 0}
                batchCount={props.batchCount ?? 0}
                editRequest={props.editRequest ?? 0}
                sentSize={props.sentSize}
              />
            </ContentEndsShort.Provider>
            {!isGroup &&
            !media &&
            !endsShort &&
            !(str(m.content) && (node.type === NodeType.Audio || node.type === NodeType.Video)) ? (
              <div
                className="node-fade"
                style={{
                  height: FADE_HEIGHT,
                  marginTop: -FADE_HEIGHT,
                  background: `linear-gradient(transparent, ${palette.node.fill})`,
                }}
              />
            ) : null}
          </div>
        ) : null}
      </div>
      {hovered && batchChildWithContent ? (
        <button
          type="button"
          className="node-set-primary"
          onPointerDown={(e) => e.stopPropagation()}
          onClick={() => h.setBatchPrimary(node.id)}
        >
          {SET_PRIMARY}
        </button>
      ) : null}
      {m.workflowParam ? <span className="node-badge node-badge-param">{PARAM_BADGE}</span> : null}
      {m.workflowOutput ? <span className="node-badge node-badge-output">{OUTPUT_BADGE}</span> : null}
      {badge && RUN_STATE_TEXTS[badge] ? (
        <span className={`node-badge node-badge-run node-badge-${badge}`} data-run-state={badge}>
          {badge === 'running' ? <span className="node-pulse" aria-hidden /> : null}
          {RUN_STATE_TEXTS[badge]}
        </span>
      ) : null}
      {node.type === NodeType.Image && str(m.content) && props.showImageInfo && !far ? (
        <span className="node-image-info">{imageInfo(node, b.width, b.height)}</span>
      ) : null}
      {showCorners
        ? CORNERS.map((c) => <div key={c} className={`node-resize node-resize-${c}`} data-node-resize={c} />)
        : null}
      {showPorts && !isGroup ? (
        <div className="node-port node-port-in" data-node-port="target">
          <span />
        </div>
      ) : null}
      {showPorts && hasOutputPort(node) ? (
        <div className="node-port node-port-out" data-node-port="source">
          <span />
        </div>
      ) : null}
    </div>
  );
});

function FarPicture({ node }: { node: CanvasNode }) {
  const src = usePlanePicture(farPicture(node) ?? '', node.width);
  if (!src) return null;
  // stretched as the full drawing shows it
  const fit = node.type === NodeType.Image && meta(node).freeResize ? 'fill' : 'contain';
  return (
    <img className="node-picture node-far-picture" src={src} alt="" draggable={false} style={{ objectFit: fit }} />
  );
}

function isBatchRootWithMany(node: CanvasNode): boolean {
  const m = meta(node);
  return m.isBatchRoot === true && Array.isArray(m.batchChildIds) && m.batchChildIds.length > 1;
}
