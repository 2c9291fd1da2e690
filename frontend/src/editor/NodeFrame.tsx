// A node drawn as its frame with its title and content, until the node views take over: media
// as plain elements, text as text, a loading mark, and a failure's message with "重试".
import { memo, type PointerEvent } from 'react';
import type { CanvasNode } from '../canvas/types';
import type { CanvasPalette } from '../canvas/canvas_theme';
import { boxOf } from '../canvas/surface/surface_math';
import { nodeTypeDefinition } from '../canvas/node_types';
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

// Connection ports and a resize corner; the editor's select tool takes presses on them.
function Ports({ node }: { node: CanvasNode }) {
  const isGroup = node.type === 'group';
  const output = isGroup || nodeTypeDefinition(node.type)?.hasSourceHandle !== false;
  return (
    <>
      {isGroup ? null : <span className="canvas-node-port" data-node-port="target" aria-hidden />}
      {output ? <span className="canvas-node-port" data-node-port="source" aria-hidden /> : null}
      <span className="canvas-node-resize" data-node-resize="se" aria-hidden />
    </>
  );
}

export interface NodeFrameProps {
  node: CanvasNode;
  selected: boolean;
  palette: CanvasPalette;
}

export const NodeFrame = memo(function NodeFrame({ node, selected, palette }: NodeFrameProps) {
  const b = boxOf(node);
  const title = typeof node.title === 'string' ? node.title : '';
  return (
    <div
      className="canvas-node-frame"
      data-node-id={node.id}
      data-node-type={typeof node.type === 'string' ? node.type : undefined}
      style={{
        transform: `translate(${b.x}px, ${b.y}px)`,
        width: b.width,
        height: b.height,
        background: palette.node.fill,
        borderColor: selected ? palette.node.activeStroke : palette.node.stroke,
        color: palette.node.text,
      }}
    >
      {title}
      <Content node={node} />
      <Ports node={node} />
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
  return nodes.map((n) => <NodeFrame key={n.id} node={n} selected={selection.has(n.id)} palette={palette} />);
});
