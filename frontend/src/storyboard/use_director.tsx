// The editor's storyboard side: script import, the card panel, subtitle extraction and the film
// export, mounted by the canvas editor.
import type { MessageInstance } from 'antd/es/message/interface';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { buildGenerationConfig } from '../generation/node_settings';
import type { CanvasPalette } from '../canvas/canvas_theme';
import { boxOf } from '../canvas/surface/surface_math';
import { NodeType, type CanvasNode, type Connection, type NodeMetadata } from '../canvas/types';
import { useAiConfigStore } from '../generation/ai_config_store';
import { modelLimits, resolveModelForCapability } from '../generation/model_config';
import { useAgentPanelStore } from '../stores/agent_panel_store';
import { requestImageQuestion } from '../generation/providers';
import { fetchMediaBlob, fileIdForStorageKey, mediaBlobFor } from '../storage/media';
import { saveBlobsAs } from '../storage/save_blob';
import { mediaUrl } from '../canvas/nodes/read';
import { pictureMime } from '../media/file_kinds';
import { CardPanel, isCardType, type LinkSummary, type PanelImage } from './CardPanel';
import {
  EXTRACT_FAILED,
  EXTRACT_INSTRUCTION,
  EXTRACTED,
  EXTRACTING,
  exportFinalCut,
  NO_SUBTITLE,
  NOTHING_TO_EXTRACT,
  subtitleFromAnswer,
} from './director';
import { imported, layoutAgentStoryboard, layoutImport, NO_SHOTS } from './layout';
import { LibraryPanel } from './LibraryPanel';
import { LIBRARIES, type LibraryKind } from './texts';
import { parseStoryboard } from './parse';
import { assembleShotPrompt } from './shot_prompt';
import { upstreamNodes } from '../canvas/connection_rule';
import { StoryboardImportDialog } from './StoryboardImportDialog';
import { registerFilmExport, registerLibraryOpener } from './film_commands';
import { text as str } from '../util/read';
import { NodePanelBox, type PanelFrame } from '../widgets/NodePanelBox';

const PANEL_WIDTH = 600;
const NO_NODES: readonly CanvasNode[] = [];

export interface DirectorDeps {
  canvasId: string;
  nodes: readonly CanvasNode[];
  connections: readonly Connection[];
  nodesNow: () => CanvasNode[];
  title: () => string;
  projectId: () => string;
  panelNode: string | null;
  // how the card panel under a node of that height is drawn; a taller one scrolls
  panelFrame: (nodeHeight: number) => PanelFrame;
  runningNode: string | null;
  palette: CanvasPalette;
  message: MessageInstance;
  append: (nodes: CanvasNode[], connections: Connection[]) => void;
  patchNode: (nodeId: string, patch: NodeMetadata) => void;
  closePanel: () => void;
  runShot: (nodeId: string) => void;
  stop: (nodeId: string) => void;
  addNode: (type: string) => void;
  focusNode: (nodeId: string) => void;
  deleteNodes: (nodeIds: string[]) => void;
}

export const laidOut = (n: number) => `Agent 已按剧本铺出 ${n} 个镜头`;

export interface AppliedStoryboard {
  shots: number;
  characters: { name: string; nodeId: string }[];
  scenes: { name: string; nodeId: string }[];
}

function imageOf(n: CanvasNode): PanelImage | undefined {
  const m = n.metadata ?? {};
  if (n.type !== NodeType.Image || !str(m.content)) return undefined;
  return {
    id: n.id,
    url: mediaUrl(m.content),
    title: n.title ?? '',
    storageKey: str(m.storageKey) || undefined,
    // The card tells a picture by its MIME type; nodes inserted from the side panel carry none.
    mimeType: pictureMime(str(m.mimeType), str(m.content), n.title ?? ''),
  };
}

export function linkSummaryOf(shotId: string, nodes: readonly CanvasNode[], connections: readonly Connection[]) {
  const up = upstreamNodes(shotId, nodes, connections);
  const summary: LinkSummary = { characters: 0, scenes: 0, props: 0, images: 0 };
  for (const n of up) {
    const m = n.metadata ?? {};
    if (n.type === NodeType.Character) summary.characters += 1;
    else if (n.type === NodeType.Scene) summary.scenes += 1;
    else if (n.type === NodeType.Prop) summary.props += 1;
    if (isCardType(n.type) && n.type !== NodeType.Shot) {
      const refs = Array.isArray(m.refImageKeys) ? (m.refImageKeys as unknown[]).filter((k) => k !== m.storageKey) : [];
      summary.images += (str(m.content) ? 1 : 0) + new Set(refs).size;
    } else if (imageOf(n)) summary.images += 1;
  }
  return summary;
}

export function useDirector(d: DirectorDeps): {
  importOpen: () => void;
  panel: ReactNode;
  dialog: ReactNode;
  library: ReactNode;
} {
  const [importing, setImporting] = useState(false);
  const [library, setLibrary] = useState<LibraryKind | null>(null);
  const live = useRef(d);
  live.current = d;

  const onImport = useCallback((text: string) => {
    const x = live.current;
    setImporting(false);
    const parsed = parseStoryboard(text);
    if (!parsed.shots.length) {
      void x.message.warning(NO_SHOTS);
      return;
    }
    const made = layoutImport(parsed, x.nodesNow());
    x.append(made.nodes, made.connections);
    void x.message.success(imported(parsed.shots.length, parsed.characters.length, parsed.scenes.length));
  }, []);

  const extract = useCallback(async (nodeId: string) => {
    const x = live.current;
    const shot = x.nodesNow().find((n) => n.id === nodeId);
    const dialogue = str(shot?.metadata?.shotDialogue).trim();
    if (!shot || !dialogue) {
      void x.message.warning(NOTHING_TO_EXTRACT);
      return;
    }
    const close = x.message.loading(EXTRACTING, 0);
    try {
      const ai = useAiConfigStore.getState().config;
      const config = buildGenerationConfig(ai, { ...shot, metadata: {} }, 'text');
      const answer = await requestImageQuestion(
        config as unknown as Parameters<typeof requestImageQuestion>[0],
        [{ role: 'user', content: EXTRACT_INSTRUCTION + dialogue }],
        () => undefined,
      );
      const subtitle = subtitleFromAnswer(answer);
      live.current.patchNode(nodeId, { shotSubtitle: subtitle });
      if (subtitle) void live.current.message.success(EXTRACTED);
      else void live.current.message.info(NO_SUBTITLE);
    } catch (err) {
      void live.current.message.error((err instanceof Error && err.message) || EXTRACT_FAILED);
    } finally {
      close();
    }
  }, []);

  const exportFilm = useCallback((burn: boolean) => {
    const x = live.current;
    return exportFinalCut(
      {
        nodes: () => live.current.nodesNow(),
        title: x.title,
        projectId: x.projectId,
        fileIdForStorageKey,
        mediaBlobFor,
        fetchRaw: fetchMediaBlob,
        saveBlobsAs,
        loading: (t) => live.current.message.loading(t, 0),
        warning: (t) => void live.current.message.warning(t),
        error: (t) => void live.current.message.error(t),
        success: (t) => void live.current.message.success(t),
      },
      burn,
    );
  }, []);
  useEffect(() => registerFilmExport(d.canvasId, exportFilm), [d.canvasId, exportFilm]);
  useEffect(() => registerLibraryOpener(d.canvasId, setLibrary), [d.canvasId]);

  // The agent's storyboard tool lays its shots out on this canvas while the editor is open.
  const applyStoryboard = useCallback(
    (shots: unknown[], options: { aspect?: string; resolution?: string; videoModel?: string }): AppliedStoryboard => {
      const x = live.current;
      const ai = useAiConfigStore.getState().config;
      const videoModel = resolveModelForCapability(ai, options.videoModel || undefined, 'video');
      const existing = x.nodesNow().filter((n) => n.type === NodeType.Shot);
      const made = layoutAgentStoryboard(shots, existing, { ...options, limits: modelLimits(ai, videoModel) });
      const named = (type: string, field: string) =>
        made.nodes
          .filter((n) => n.type === type)
          .map((n) => ({ name: str(n.metadata?.[field]) || n.title || '', nodeId: n.id }));
      const count = made.nodes.filter((n) => n.type === NodeType.Shot).length;
      const result = {
        shots: count,
        characters: named(NodeType.Character, 'characterName'),
        scenes: named(NodeType.Scene, 'sceneName'),
      };
      if (count > 0) {
        x.append(made.nodes, made.connections);
        void x.message.success(laidOut(count));
      }
      return result;
    },
    [],
  );
  useEffect(() => {
    useAgentPanelStore.setState({ applyStoryboard });
    return () => {
      if (useAgentPanelStore.getState().applyStoryboard === applyStoryboard)
        useAgentPanelStore.setState({ applyStoryboard: null });
    };
  }, [applyStoryboard]);

  const node = d.panelNode ? d.nodes.find((n) => n.id === d.panelNode) : undefined;
  const images = useMemo(() => d.nodes.map(imageOf).filter((i): i is PanelImage => !!i), [d.nodes]);
  const aiConfig = useAiConfigStore((s) => s.config);
  let panel: ReactNode = null;
  if (node && isCardType(node.type)) {
    const b = boxOf(node);
    const isShot = node.type === NodeType.Shot;
    const model = isShot ? buildGenerationConfig(aiConfig, node, 'video').model : '';
    const frame = d.panelFrame(b.height);
    panel = (
      <NodePanelBox
        nodeId={node.id}
        box={b}
        width={Math.min(PANEL_WIDTH, frame.maxWidth)}
        scale={frame.scale}
        color={d.palette.node.text}
        style={{ maxHeight: frame.maxHeight, overflowY: 'auto' }}
      >
        <CardPanel
          node={node}
          onChange={d.patchNode}
          onClose={d.closePanel}
          images={images}
          connectedImages={
            isShot
              ? upstreamNodes(node.id, d.nodes, d.connections)
                  .map(imageOf)
                  .filter((i): i is PanelImage => !!i)
              : undefined
          }
          onPickImage={(img) =>
            d.patchNode(node.id, {
              content: img?.url ?? '',
              storageKey: img?.storageKey ?? '',
              mimeType: img?.mimeType ?? '',
            })
          }
          isRunning={d.runningNode === node.id || node.metadata?.status === 'loading'}
          onGenerate={d.runShot}
          onStop={d.stop}
          linkSummary={isShot ? linkSummaryOf(node.id, d.nodes, d.connections) : undefined}
          assembledPrompt={isShot ? assembleShotPrompt(node, d.nodes, d.connections) : undefined}
          onExtractSubtitle={(id) => void extract(id)}
          limits={isShot ? modelLimits(aiConfig, model) : undefined}
          config={aiConfig}
        />
      </NodePanelBox>
    );
  }
  // Made again only when what they show changes: the editor renders on every frame of a gesture.
  const closeImport = useCallback(() => setImporting(false), []);
  const dialog = useMemo(
    () => <StoryboardImportDialog open={importing} onCancel={closeImport} onImport={onImport} />,
    [importing, closeImport, onImport],
  );
  const libraryNodes = library ? d.nodes : NO_NODES;
  const libraryPanel = useMemo(
    () =>
      library ? (
        <LibraryPanel
          kind={library}
          nodes={libraryNodes}
          onClose={() => setLibrary(null)}
          onAdd={() => live.current.addNode(LIBRARIES[library].type)}
          onFocus={(id) => live.current.focusNode(id)}
          onDelete={(id) => live.current.deleteNodes([id])}
          onUpdateMetadata={(id, m) => live.current.patchNode(id, m)}
        />
      ) : null,
    [library, libraryNodes],
  );
  return { importOpen: useCallback(() => setImporting(true), []), panel, dialog, library: libraryPanel };
}
