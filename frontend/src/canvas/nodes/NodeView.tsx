// One node on the plane: the frame at the node's place with its title label, badges, resize
// corners and ports, and inside it the content view of its type. Memoised on its own inputs, so
// pan and zoom render no view. Presses on the frame, its corners and ports belong to the editor's
// select tool, which finds them by their data attributes.
import { memo, useState } from 'react';
import { formatBytes } from '../../storage/helpers';
import { runStateBadgeValue } from '../generation_helpers';
import { nodeBox } from '../document';
import { nodeTypeDefinition } from '../node_types';
import { NodeType, type CanvasNode } from '../types';
import { NodeContent } from './NodeContent';
import { meta, num, str } from './read';
import { OUTPUT_BADGE, PARAM_BADGE, RENAME_TIP, RUN_STATE_TEXTS, UNTITLED_NODE } from './texts';
import { useNodeView } from './view_context';
import './nodes.css';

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
  const { node, selected, order } = props;
  const h = useNodeView();
  const palette = h.palette();
  const m = meta(node);
  const b = nodeBox(node);
  const title = str(node.title);
  const [hovered, setHovered] = useState(false);
  const [typed, setTyped] = useState<string | null>(null);

  const isGroup = node.type === NodeType.Group;
  const highlighted = !!(props.connectionTarget || selected || props.focusRelated);
  const media = (node.type === NodeType.Image || node.type === NodeType.Video) && !!str(m.content);
  const transparent = media || nodeTypeDefinition(node.type)?.transparentBackground === true;
  const batchChildWithContent = !!str(m.batchRootId) && node.type === NodeType.Image && !!str(m.content);
  const accent = KIND_ACCENTS[node.type] ?? ACCENT;
  let border = palette.node.stroke;
  if (highlighted) border = ACCENT;
  else if (props.related && !batchChildWithContent) border = palette.node.faint;
  const showPorts = hovered || selected || !!props.connecting;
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

  const level = isGroup ? 0 : selected ? 2 : 1;
  return (
    <div
      className={`node-view${isGroup ? ' node-view-group' : ''}`}
      data-node-id={node.id}
      data-node-type={typeof node.type === 'string' ? node.type : undefined}
      data-selected={selected ? '' : undefined}
      style={{
        left: b.x,
        top: b.y,
        width: b.width,
        height: b.height,
        zIndex: level * 100000 + order,
        color: palette.node.text,
        ['--node-accent' as string]: accent,
      }}
      onPointerEnter={() => {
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
      {selected || hovered || typed !== null ? (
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
      <div
        className="node-body"
        style={{
          background: isGroup ? palette.node.panel : transparent ? 'transparent' : palette.node.fill,
          borderColor: isGroup && (highlighted || props.groupDropTarget) ? ACCENT : border,
          borderStyle: isGroup ? 'dashed' : 'solid',
          boxShadow: highlighted
            ? `0 0 0 3px rgba(139,137,243,.25)`
            : props.groupDropTarget
              ? `0 0 0 3px ${ACCENT}`
              : undefined,
        }}
      >
        <NodeContent
          node={node}
          members={props.groupMembers ?? 0}
          batchCount={props.batchCount ?? 0}
          editRequest={props.editRequest ?? 0}
        />
        {!isGroup && !media && !(str(m.content) && (node.type === NodeType.Audio || node.type === NodeType.Video)) ? (
          <div className="node-fade" style={{ background: `linear-gradient(transparent, ${palette.node.fill})` }} />
        ) : null}
      </div>
      {m.workflowParam ? <span className="node-badge node-badge-param">{PARAM_BADGE}</span> : null}
      {m.workflowOutput ? <span className="node-badge node-badge-output">{OUTPUT_BADGE}</span> : null}
      {badge && RUN_STATE_TEXTS[badge] ? (
        <span className={`node-badge node-badge-run node-badge-${badge}`} data-run-state={badge}>
          {badge === 'running' ? <span className="node-pulse" aria-hidden /> : null}
          {RUN_STATE_TEXTS[badge]}
        </span>
      ) : null}
      {node.type === NodeType.Image && str(m.content) && props.showImageInfo ? (
        <span className="node-image-info">{imageInfo(node, b.width, b.height)}</span>
      ) : null}
      {CORNERS.map((c) => (
        <div key={c} className={`node-resize node-resize-${c}`} data-node-resize={c} />
      ))}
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

function isBatchRootWithMany(node: CanvasNode): boolean {
  const m = meta(node);
  return m.isBatchRoot === true && Array.isArray(m.batchChildIds) && m.batchChildIds.length > 1;
}
