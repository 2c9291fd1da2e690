// What the node views report, carried out on the editor: one handlers object per editor, reading
// the latest state through refs so that no view renders again when the editor does.
import { App as AntApp, Modal } from 'antd';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { CanvasPalette } from '../canvas/canvas_theme';
import { createNode, getGenerationCount } from '../canvas/generation_helpers';
import { randomId } from '../canvas/ids';
import type { NodeViewHandlers, TextEditorProps } from '../canvas/nodes';
import { NodeType, type CanvasNode, type Connection, type NodeMetadata } from '../canvas/types';
import type { AiConfig } from '../generation/model_config';
import { useAiConfigStore } from '../generation/ai_config_store';
import { buildMentionReferences, generationModeOf, generationPromptOf } from '../generation/node_inputs';
import { CardFeed, cardRenderer } from './card_wiring';
import { useEditor, type EditorApi } from './editor_context';
import { MentionTextArea } from './mention/MentionTextArea';
import { text } from '../util/read';

export const IMAGE_DETAILS_TITLE = '图片详情';
export const IMAGE_ALT = '图片';
export const EMPTY_TEXT_NODE = '文本节点为空，无法生图';
// how long a folding batch keeps its children drawn, and an unfolding one its entry motion
export const COLLAPSE_MS = 320;
export const EXPAND_MS = 260;
const CONFIG_GAP = 96;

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

// A config node's starting settings from the model configuration.
export function configNodeDefaults(c: AiConfig): NodeMetadata {
  return { model: c.imageModel || c.model, size: c.size, count: getGenerationCount(c.canvasImageCountV2 || c.count) };
}

// The focus node (the hovered one, else the only selected one), the nodes connected with it and
// those connections.
export function relatedTo(
  hovered: string | null,
  selection: ReadonlySet<string>,
  connections: readonly Connection[],
): { focus: string | null; nodes: Set<string>; connections: Set<string> } {
  const focus = hovered ?? (selection.size === 1 ? [...selection][0] : null);
  const nodes = new Set<string>();
  const lines = new Set<string>();
  if (focus) {
    nodes.add(focus);
    for (const c of connections) {
      if (c.fromNodeId !== focus && c.toNodeId !== focus) continue;
      nodes.add(c.fromNodeId === focus ? c.toNodeId : c.fromNodeId);
      lines.add(c.id);
    }
  }
  return { focus, nodes, connections: lines };
}

// The batch root takes over a child's picture and size; a child without a picture, or one whose
// root does not list it, changes nothing. The picture's file reference goes along, so that what
// the root feeds downstream is the picture it shows.
export function withBatchPrimary(list: CanvasNode[], childId: string): CanvasNode[] {
  const child = list.find((n) => n.id === childId);
  const cm = child?.metadata ?? {};
  const rootId = text(cm.batchRootId);
  const root = rootId ? list.find((n) => n.id === rootId) : undefined;
  const listed = root?.metadata?.batchChildIds;
  if (!child || !root || !text(cm.content) || !Array.isArray(listed) || !listed.includes(childId)) return list;
  const metadata: Record<string, unknown> = { ...root.metadata, content: cm.content, primaryImageId: childId };
  for (const key of ['naturalWidth', 'naturalHeight', 'freeResize', 'storageKey', 'mimeType', 'bytes']) {
    if (cm[key] === undefined) delete metadata[key];
    else metadata[key] = cm[key];
  }
  return patchNode(list, rootId, (n) => ({ ...n, width: child.width, height: child.height, metadata }));
}

const GENERATING = new Set<string>([NodeType.Image, NodeType.Video, NodeType.Audio]);

// The image, video and audio nodes a text node feeds, in connection order.
export function textTargets(textId: string, nodes: readonly CanvasNode[], connections: readonly Connection[]) {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const out: string[] = [];
  for (const c of connections) {
    if (c.fromNodeId !== textId || out.includes(c.toNodeId)) continue;
    if (GENERATING.has(byId.get(c.toNodeId)?.type ?? '')) out.push(c.toNodeId);
  }
  return out;
}

// A text node with nothing to run makes an image config node beside it, fed by it.
export function textToImageConfig(
  node: CanvasNode,
  defaults: NodeMetadata,
): { refused: string } | { text: string; config: CanvasNode; connection: Connection } {
  const m = node.metadata ?? {};
  const body = (text(m.content) || text(m.prompt)).trim();
  if (!body) return { refused: EMPTY_TEXT_NODE };
  const probe = createNode(NodeType.Config, { x: 0, y: 0 });
  const centre = {
    x: node.position.x + node.width + CONFIG_GAP + probe.width / 2,
    y: node.position.y + node.height / 2,
  };
  const config = createNode(NodeType.Config, centre, { ...defaults, prompt: '' });
  return { text: body, config, connection: { id: randomId(), fromNodeId: node.id, toNodeId: config.id } };
}

// A media node that a run filled without being a generation node becomes one.
function markGenerated(n: CanvasNode): CanvasNode {
  const m = n.metadata ?? {};
  if (!GENERATING.has(n.type) || !text(m.content) || m.generation || m.sourceNodeId) return n;
  return { ...n, metadata: { ...m, generation: { prompt: '', paramsOverride: {} } } };
}

function ImageDetails({ node, onClose }: { node: CanvasNode | undefined; onClose: () => void }) {
  const src = text(node?.metadata?.content);
  return (
    <Modal open={!!node && !!src} title={IMAGE_DETAILS_TITLE} footer={null} onCancel={onClose} centered width="auto">
      {src ? (
        <img
          className="image-details-picture"
          src={src}
          alt={node?.title || IMAGE_ALT}
          style={{ maxWidth: '70vw', maxHeight: '80vh', objectFit: 'contain', display: 'block' }}
        />
      ) : null}
    </Modal>
  );
}

export interface NodeViewWiring {
  handlers: NodeViewHandlers;
  editRequests: ReadonlyMap<string, number>;
  // edit a text node in place; its panel opens with it
  editText: (nodeId: string) => void;
  hovered: string | null;
  // batch roots whose fold or unfold motion runs
  collapsing: ReadonlySet<string>;
  expanding: ReadonlySet<string>;
  dialogs: ReactNode;
  // what config and merge cards read, published by the editor
  cards: CardFeed;
}

// A theme change gives new handlers, so every view takes the new palette.
export function useNodeViewHandlers(
  api: EditorApi,
  palette: CanvasPalette,
  dragging: boolean,
  nodes: readonly CanvasNode[],
): NodeViewWiring {
  const { message } = AntApp.useApp();
  const [editRequests, setEditRequests] = useState<ReadonlyMap<string, number>>(() => new Map());
  const [cards] = useState(() => new CardFeed());
  const [hovered, setHovered] = useState<string | null>(null);
  const [imageNode, setImageNode] = useState<string | null>(null);
  const [motion, setMotion] = useState<{ collapsing: ReadonlySet<string>; expanding: ReadonlySet<string> }>(() => ({
    collapsing: new Set(),
    expanding: new Set(),
  }));
  const draggingRef = useRef(dragging);
  draggingRef.current = dragging;
  // a drag owns the pointer: the node under it is not the hover node meanwhile
  useEffect(() => {
    if (dragging) setHovered(null);
  }, [dragging]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const live = timers.current;
    return () => live.forEach(clearTimeout);
  }, []);
  const messageRef = useRef(message);
  messageRef.current = message;

  const requestTextEdit = useCallback(
    (id: string) =>
      setEditRequests((m) => {
        const next = new Map(m);
        next.set(id, (m.get(id) ?? 0) + 1);
        return next;
      }),
    [],
  );

  const handlers = useMemo<NodeViewHandlers>(() => {
    const setNode = (id: string, change: (n: CanvasNode) => CanvasNode) =>
      api.setNodes((list) => patchNode(list, id, change));
    const current = () => api.mirror.current.snapshot;
    const animate = (set: 'collapsing' | 'expanding', id: string, ms: number) => {
      setMotion((m) => ({ ...m, [set]: new Set([...m[set], id]) }));
      const t = setTimeout(() => {
        timers.current.delete(t);
        setMotion((m) => ({ ...m, [set]: new Set([...m[set]].filter((x) => x !== id)) }));
      }, ms);
      timers.current.add(t);
    };
    const runAndMark = (id: string) => {
      const node = current().nodes.find((n) => n.id === id);
      if (!node) return;
      void api
        .runNodeThen(id, generationModeOf(node), generationPromptOf(node))
        .finally(() => setNode(id, markGenerated));
    };
    return {
      palette: () => palette,
      hover: (id, on) => {
        if (draggingRef.current) return;
        setHovered((h) => (on ? id : h === id ? null : h));
      },
      contentChange: (id, value) => setNode(id, (n) => ({ ...n, metadata: { ...n.metadata, content: value } })),
      openPanel: (id) => api.openPanel(id),
      titleChange: (id, title) => setNode(id, (n) => ({ ...n, title })),
      toggleBatch: (id) => {
        const root = current().nodes.find((n) => n.id === id);
        if (!root) return;
        const expanded = root.metadata?.imageBatchExpanded === true;
        if (expanded) animate('collapsing', id, COLLAPSE_MS);
        else animate('expanding', id, EXPAND_MS);
        setNode(id, (n) => ({ ...n, metadata: { ...n.metadata, imageBatchExpanded: !expanded } }));
      },
      setBatchPrimary: (id) => api.setNodes((list) => withBatchPrimary(list, id)),
      retry: (id) => api.retry(id),
      generate: (id) => {
        api.releaseWaits?.([id]);
        const { nodes, connections } = current();
        const node = nodes.find((n) => n.id === id);
        if (!node) return;
        if (node.type === NodeType.Text) {
          const targets = textTargets(id, nodes, connections);
          if (targets.length) return targets.forEach(runAndMark);
        } else if (GENERATING.has(node.type)) {
          if (api.runFromPlan?.(id)) return;
          return runAndMark(id);
        }
        const made = textToImageConfig(node, configNodeDefaults(useAiConfigStore.getState().config));
        if ('refused' in made) return void messageRef.current.warning(made.refused);
        const written = (list: CanvasNode[]) => [
          ...patchNode(list, id, (n) => ({
            ...n,
            metadata: { ...n.metadata, content: made.text, prompt: made.text, status: 'success' },
          })),
          made.config,
        ];
        // the mirror holds the new lists at once, for whatever reads it before the next paint
        const mirror = api.mirror.current;
        api.mirror.current = {
          ...mirror,
          snapshot: {
            ...mirror.snapshot,
            nodes: written(mirror.snapshot.nodes),
            connections: [...mirror.snapshot.connections, made.connection],
          },
        };
        api.setNodes(written);
        api.setConnections((list) => [...list, made.connection]);
        api.openPanel(made.config.id);
      },
      viewImage: (id) => setImageNode(id),
      contextMenu: (id, e) => {
        e.preventDefault();
        e.stopPropagation();
        api.openNodeMenu(id, e.clientX, e.clientY);
      },
      TextEditor,
      renderContent: cardRenderer(cards),
    };
  }, [api, palette, cards]);

  const editText = useCallback(
    (id: string) => {
      const node = api.mirror.current.snapshot.nodes.find((n) => n.id === id);
      if (node?.type !== NodeType.Text) return;
      api.openPanel(id);
      requestTextEdit(id);
    },
    [api, requestTextEdit],
  );

  // a dialog whose node went away is not shown
  const shownImage = imageNode ? nodes.find((n) => n.id === imageNode) : undefined;
  const closeImage = useCallback(() => setImageNode(null), []);
  const dialogs = useMemo(() => <ImageDetails node={shownImage} onClose={closeImage} />, [shownImage, closeImage]);
  return { handlers, editRequests, editText, hovered, ...motion, dialogs, cards };
}
