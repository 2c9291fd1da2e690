// A node drawn as its frame with its title and content, until the node views take over: media
// as plain elements, text as text, a loading mark, and a failure's message with "重试".
import { memo, type CSSProperties, type PointerEvent } from 'react';
import type { CanvasNode } from '../canvas/types';
import type { CanvasPalette } from '../canvas/canvas_theme';
import { boxOf } from '../canvas/surface/surface_math';
import { useEditor } from './editor_context';

export const LOADING_TEXT = '生成中';
export const FAILED_TEXT = '生成失败';
export const RETRY_TEXT = '重试';

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

const stop = (e: PointerEvent) => e.stopPropagation();

function Content({ node }: { node: CanvasNode }) {
  const api = useEditor();
  const m = node.metadata ?? {};
  if (m.status === 'loading')
    return (
      <div className="canvas-node-status" data-node-status="loading">
        <span className="canvas-node-spinner" aria-hidden />
        {LOADING_TEXT}
      </div>
    );
  if (m.status === 'error')
    return (
      <div className="canvas-node-status" data-node-status="error">
        <div className="canvas-node-error">{text(m.errorDetails) || FAILED_TEXT}</div>
        <button type="button" onPointerDown={stop} onClick={() => api.retry(node.id)}>
          {RETRY_TEXT}
        </button>
      </div>
    );
  const content = text(m.content);
  if (!content) return null;
  switch (node.type) {
    case 'image':
      return <img className="canvas-node-media" src={content} alt={text(node.title)} draggable={false} />;
    case 'video':
      return <video className="canvas-node-media" src={content} controls preload="metadata" data-canvas-no-zoom="" />;
    case 'audio':
      return <audio src={content} controls preload="metadata" data-canvas-no-zoom="" />;
    case 'text':
      return <div className="canvas-node-text">{content}</div>;
    default:
      return null;
  }
}

export interface NodeFrameProps {
  node: CanvasNode;
  selected: boolean;
}

// Placed by left and top, not by a transform of its own: a transform per node makes a paint
// chunk per node, which the compositor walks on every frame of a pan. Colours come from the
// layer's variables.
export const NodeFrame = memo(function NodeFrame({ node, selected }: NodeFrameProps) {
  const api = useEditor();
  const b = boxOf(node);
  const title = typeof node.title === 'string' ? node.title : '';
  return (
    <div
      className="canvas-node-frame"
      data-node-id={node.id}
      data-node-type={typeof node.type === 'string' ? node.type : undefined}
      data-selected={selected ? '' : undefined}
      style={{ left: b.x, top: b.y, width: b.width, height: b.height }}
      onPointerDown={(e) => {
        if (e.button === 0) api.openPanel(node.id);
      }}
    >
      {title}
      <Content node={node} />
    </div>
  );
});

// The drawn nodes; rendered again only when the drawn set, the selection or the theme changes.
export const NodeLayer = memo(function NodeLayer({
  nodes,
  selection,
  palette,
}: {
  nodes: readonly CanvasNode[];
  selection: ReadonlySet<string>;
  palette: CanvasPalette;
}) {
  const colours = {
    '--node-fill': palette.node.fill,
    '--node-stroke': palette.node.stroke,
    '--node-active': palette.node.activeStroke,
    '--node-text': palette.node.text,
  } as CSSProperties;
  return (
    <div className="canvas-node-layer" style={colours}>
      {nodes.map((n) => (
        <NodeFrame key={n.id} node={n} selected={selection.has(n.id)} />
      ))}
    </div>
  );
});
