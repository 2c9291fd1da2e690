// The config and merge cards inside their nodes: each card reads its inputs and running flag from
// a feed the editor publishes to, so a card follows new connections without the node view (which
// is memoised on the node alone) rendering again.
import { useCallback, useRef, useSyncExternalStore } from 'react';
import { getInputSummary } from '../canvas/generation_helpers';
import { ConfigNodeCard, configModeOf, type ConfigControls } from '../canvas/nodes/config';
import { MergeNodeCard, mergeInputsOf } from '../canvas/nodes/merge';
import { NodeType, type CanvasNode, type Connection } from '../canvas/types';
import { useAiConfigStore, useEffectiveConfig } from '../generation/ai_config_store';
import type { AiConfig } from '../generation/model_config';
import { ModelPicker } from '../generation/ModelPicker';
import { buildGenerationConfig } from '../generation/node_settings';
import { buildNodeGenerationInputs } from '../generation/node_context';
import {
  AudioSettingsButton,
  ImageSettingsButton,
  TextSettingsButton,
  VideoSettingsButton,
} from '../generation/settings';
import { useEditor } from './editor_context';
import { settingsPatch } from './run_wiring';

export interface CardState {
  nodes: readonly CanvasNode[];
  connections: readonly Connection[];
  // the nodes whose runs are in flight
  running: ReadonlySet<string>;
}

export class CardFeed {
  private state: CardState = { nodes: [], connections: [], running: new Set() };
  private listeners = new Set<() => void>();

  publish(state: CardState): void {
    this.state = state;
    for (const l of this.listeners) l();
  }

  get = (): CardState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

// A card's own slice of the feed; the same value (by content) keeps the card from rendering.
function useCardSlice<T>(feed: CardFeed, select: (s: CardState) => T): T {
  const cache = useRef<{ json: string; value: T } | null>(null);
  const read = useCallback(() => {
    const value = select(feed.get());
    const json = JSON.stringify(value);
    if (cache.current?.json === json) return cache.current.value;
    cache.current = { json, value };
    return value;
  }, [feed, select]);
  return useSyncExternalStore(feed.subscribe, read, read);
}

function ConfigControlsView({ mode, node, config: own, onPatch }: ConfigControls<AiConfig>) {
  // the node's settings over the model configuration, the model resolved for the mode
  const settings = buildGenerationConfig(own, node, mode);
  const config = useEffectiveConfig();
  const onChange = (field: string, value: string) => onPatch(settingsPatch(mode, field, value));
  const common = { config: settings, onChange, placement: 'top' as const };
  return (
    <>
      <ModelPicker
        config={config}
        value={settings.model}
        capability={mode}
        onChange={(v) => onPatch({ model: v })}
        onMissingConfig={() => useAiConfigStore.getState().openConfigDialog()}
      />
      {mode === 'video' ? (
        <VideoSettingsButton {...common} model={settings.model} />
      ) : mode === 'audio' ? (
        <AudioSettingsButton {...common} />
      ) : mode === 'text' ? (
        <TextSettingsButton {...common} />
      ) : (
        <ImageSettingsButton {...common} model={settings.model} />
      )}
    </>
  );
}

export const renderConfigControls = (c: ConfigControls<AiConfig>) => <ConfigControlsView {...c} />;

function ConfigCardHost({ node, feed }: { node: CanvasNode; feed: CardFeed }) {
  const api = useEditor();
  const config = useEffectiveConfig();
  const id = node.id;
  const select = useCallback(
    (s: CardState) => ({
      summary: getInputSummary(buildNodeGenerationInputs(id, s.nodes, s.connections)),
      running: s.running.has(id),
    }),
    [id],
  );
  const { summary, running } = useCardSlice(feed, select);
  const m = node.metadata ?? {};
  const prompt =
    (typeof m.composerContent === 'string' && m.composerContent) || (typeof m.prompt === 'string' ? m.prompt : '');
  return (
    <ConfigNodeCard
      node={node}
      isRunning={running}
      inputSummary={summary}
      config={config}
      onConfigChange={api.patchNode}
      onGenerate={() => (api.runConfig ? api.runConfig(id) : api.runNode(id, configModeOf(node), prompt.trim()))}
      onStop={api.confirmStop}
      onComposerToggle={() => api.setPanelNode((p) => (p === id ? null : id))}
      renderControls={renderConfigControls}
    />
  );
}

// A merge in flight shows as the video it makes, connected from the node and still loading.
export function makingOutput(id: string, s: CardState): boolean {
  const loading = new Set(
    s.nodes.filter((n) => n.type === NodeType.Video && n.metadata?.status === 'loading').map((n) => n.id),
  );
  return s.connections.some((c) => c.fromNodeId === id && loading.has(c.toNodeId));
}

function MergeCardHost({ node, feed }: { node: CanvasNode; feed: CardFeed }) {
  const api = useEditor();
  const id = node.id;
  const select = useCallback(
    (s: CardState) => ({
      inputs: mergeInputsOf(id, s.nodes, s.connections),
      running: s.running.has(id) || makingOutput(id, s),
    }),
    [id],
  );
  const { inputs, running } = useCardSlice(feed, select);
  return (
    <MergeNodeCard
      node={node}
      inputs={inputs}
      isRunning={running}
      onReorder={(ids) => api.patchNode(id, { mergeOrder: ids })}
      onMerge={api.mergeVideos}
    />
  );
}

// The node views' content hook for the two card types.
export function cardRenderer(feed: CardFeed) {
  return (node: CanvasNode) => {
    if (node.type === NodeType.Config) return <ConfigCardHost node={node} feed={feed} />;
    if (node.type === NodeType.Merge) return <MergeCardHost node={node} feed={feed} />;
    return undefined;
  };
}
