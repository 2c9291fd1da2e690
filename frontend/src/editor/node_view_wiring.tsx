// What the node views report, carried out on the editor: one handlers object per editor, reading
// the latest state through refs so that no view renders again when the editor does.
import { useMemo, useState } from 'react';
import type { CanvasPalette } from '../canvas/canvas_theme';
import type { NodeViewHandlers, TextEditorProps } from '../canvas/nodes';
import type { CanvasNode } from '../canvas/types';
import { buildMentionReferences } from '../generation/node_inputs';
import { CardFeed, cardRenderer } from './card_wiring';
import { useEditor, type EditorApi } from './editor_context';
import { MentionTextArea } from './mention/MentionTextArea';

function TextEditor({ node, value, onChange, onDone, style }: TextEditorProps) {
  const api = useEditor();
  const { nodes, connections } = api.mirror.current.snapshot;
  const references = useMemo(() => buildMentionReferences(node, nodes, connections), [node, nodes, connections]);
  return (
    <MentionTextArea
      autoFocus
      value={value}
      references={references}
      highlightLabels={false}
      onChange={onChange}
      style={style}
      onFocus={(e) => {
        const end = e.currentTarget.value.length;
        e.currentTarget.setSelectionRange(end, end);
      }}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Escape') onDone();
      }}
      onBlur={onDone}
      onWheel={(e) => e.stopPropagation()}
    />
  );
}

const patchNode = (list: CanvasNode[], id: string, change: (n: CanvasNode) => CanvasNode) => {
  let hit = false;
  const out = list.map((n) => {
    if (n.id !== id) return n;
    hit = true;
    return change(n);
  });
  return hit ? out : list;
};

// A theme change gives new handlers, so every view takes the new palette.
export function useNodeViewHandlers(api: EditorApi, palette: CanvasPalette) {
  const [editRequests, setEditRequests] = useState<ReadonlyMap<string, number>>(() => new Map());
  const [cards] = useState(() => new CardFeed());
  const handlers = useMemo<NodeViewHandlers>(() => {
    const setNode = (id: string, change: (n: CanvasNode) => CanvasNode) =>
      api.setNodes((list) => patchNode(list, id, change));
    return {
      palette: () => palette,
      hover: () => undefined,
      contentChange: (id, text) => setNode(id, (n) => ({ ...n, metadata: { ...n.metadata, content: text } })),
      openPanel: (id) => api.openPanel(id),
      titleChange: (id, title) => setNode(id, (n) => ({ ...n, title })),
      toggleBatch: (id) =>
        setNode(id, (n) => ({
          ...n,
          metadata: { ...n.metadata, imageBatchExpanded: n.metadata?.imageBatchExpanded !== true },
        })),
      setBatchPrimary: () => undefined,
      retry: (id) => api.retry(id),
      generate: (id) => api.openPanel(id),
      viewImage: () => undefined,
      contextMenu: (_id, e) => e.preventDefault(),
      TextEditor,
      renderContent: cardRenderer(cards),
    };
  }, [api, palette, cards]);
  const requestTextEdit = useMemo(
    () => (id: string) =>
      setEditRequests((m) => {
        const next = new Map(m);
        next.set(id, (m.get(id) ?? 0) + 1);
        return next;
      }),
    [],
  );
  return { handlers, editRequests, requestTextEdit, cards };
}
