// A text node: its content as Markdown with tables, or, while edited in place, the editor's
// mention text area. The font size is the node's own.
import { memo, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import type { CanvasNode } from '../../types';
import { useEndsShort } from '../foot_fade';
import { SafeMarkdown } from '../SafeMarkdown';
import { GENERATE_TEXT, GENERATE_TIP, TEXT_EMPTY, TEXT_HEADER } from '../texts';
import { meta } from '../read';
import { useNodeView } from '../view_context';
import { drawnBudget, leadingMarkdown } from './leading_text';
import { useLiveText } from './live_text';
import { finite as num, text as str } from '../../../util/read';

function textMetrics(node: CanvasNode) {
  const size = num(meta(node).fontSize) ?? 14;
  const fontSize = size > 0 ? size : 14;
  return { fontSize, lineHeight: Math.round(1.65 * fontSize) };
}

export function textStyle(node: CanvasNode) {
  const { fontSize, lineHeight } = textMetrics(node);
  return { fontSize, lineHeight: `${lineHeight}px` };
}

function generationPrompt(node: CanvasNode): string {
  const g = meta(node).generation;
  return g && typeof g === 'object' ? str((g as Record<string, unknown>).prompt) : '';
}

export const TextView = memo(function TextView({ node, editRequest }: { node: CanvasNode; editRequest: number }) {
  const h = useNodeView();
  const live = useLiveText(node.id);
  const content = live ?? str(meta(node).content);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(content);
  const seen = useRef(editRequest);
  useEffect(() => {
    if (seen.current === editRequest) return;
    seen.current = editRequest;
    setDraft(content);
    setEditing(true);
  }, [editRequest, content]);
  const shown = content || generationPrompt(node);
  const style = textStyle(node);
  const { fontSize, lineHeight } = textMetrics(node);
  const budget = drawnBudget(node.width, node.height, fontSize, lineHeight);
  const drawn = useMemo(() => leadingMarkdown(shown, budget), [shown, budget]);
  const Editor = h.TextEditor;
  return (
    <div className="node-text">
      <div className="node-header">
        <span>{TEXT_HEADER}</span>
        <button
          type="button"
          className="node-header-button"
          title={GENERATE_TIP}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={() => h.generate(node.id)}
        >
          {GENERATE_TEXT}
        </button>
      </div>
      {editing && Editor ? (
        <div className="node-text-edit" data-canvas-no-zoom="" onPointerDown={(e) => e.stopPropagation()}>
          <Editor
            node={node}
            value={draft}
            style={style}
            onChange={(t) => {
              setDraft(t);
              h.contentChange(node.id, t);
            }}
            onDone={() => setEditing(false)}
          />
        </div>
      ) : shown ? (
        <TextBody text={drawn} style={style} streaming={live !== undefined} />
      ) : (
        <div className="node-placeholder">{TEXT_EMPTY}</div>
      )}
    </div>
  );
});

// The drawn text in a block of its own, whose height is the text's, so the card can tell whether
// the text reaches the fade at its foot.
function TextBody({ text, style, streaming }: { text: string; style: CSSProperties; streaming: boolean }) {
  const box = useRef<HTMLDivElement | null>(null);
  const flow = useRef<HTMLDivElement | null>(null);
  useEndsShort(box, flow);
  return (
    <div
      ref={box}
      className="node-text-body node-markdown"
      style={style}
      data-node-streaming={streaming ? '' : undefined}
    >
      <div ref={flow}>
        <SafeMarkdown text={text} />
      </div>
    </div>
  );
}
