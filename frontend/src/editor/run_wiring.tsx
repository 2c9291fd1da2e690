// What the editor hands the node runs and the prompt panel: the provider entries, the settings
// controls of each mode and the running marks.
import { useLayoutEffect } from 'react';
import {
  requestEdit,
  requestGeneration,
  requestImageQuestion,
  runVideoGeneration,
  storeAudioResult,
  storeVideoResult,
  synthesizeSpeech,
} from '../generation/providers';
import {
  AudioSettingsButton,
  ImageSettingsButton,
  TextSettingsButton,
  toParamPatch,
  VideoSettingsButton,
} from '../generation/settings';
import type { RunProviders } from '../generation/node_run_deps';
import type { NodePromptPanelProps, SettingsRenderer } from './panel/NodePromptPanel';
import { NodePanelLayer, type NodePanelLayerProps } from './panel/NodePanelLayer';
import type { CardFeed } from './card_wiring';
import { followRunning, useRunning, type EditorController } from './editor_controller';

// The entries bound to the project open at each call, where uploads and generations land.
export function runProviders(projectId: () => string | null): RunProviders {
  return {
    requestGeneration: (config, prompt, opts) => requestGeneration(config, prompt, { ...opts, projectId: projectId() }),
    requestEdit: (config, prompt, references, mask, opts) =>
      requestEdit(config, prompt, references, mask, { ...opts, projectId: projectId() }),
    requestImageQuestion,
    runVideoGeneration: (config, prompt, images, videos, audios, opts) =>
      runVideoGeneration(config, prompt, images, videos, audios, { ...opts, projectId: projectId() }),
    storeVideoResult: (result) =>
      storeVideoResult(result as Parameters<typeof storeVideoResult>[0], { projectId: projectId() }),
    synthesizeSpeech,
    storeAudioResult: (bytes, format, text) => storeAudioResult(bytes, { projectId: projectId() }, format, text),
  };
}

export const settingsPatch: NodePromptPanelProps['toPatch'] = (mode, field, value) =>
  toParamPatch(mode, field, typeof value === 'string' ? value : String(value));

export const renderSettings: SettingsRenderer = ({ mode, config, onChange, onOpenChange }) => {
  const common = { config, onChange };
  if (mode === 'video') return <VideoSettingsButton {...common} model={config.model} />;
  if (mode === 'audio') return <AudioSettingsButton {...common} />;
  if (mode === 'text') return <TextSettingsButton {...common} />;
  return <ImageSettingsButton {...common} model={config.model} onOpenChange={onOpenChange} />;
};

// The prompt panel, its run button following the running marks itself.
export function RunningPanelLayer({ ctl, ...p }: Omit<NodePanelLayerProps, 'running'> & { ctl: EditorController }) {
  const running = useRunning(ctl, p.node?.id);
  return <NodePanelLayer {...p} running={running} />;
}

// The cards read the running marks from their feed, published as they change.
export function useRunningCards(ctl: EditorController, cards: CardFeed): void {
  useLayoutEffect(() => followRunning(ctl, (running) => cards.publish({ ...cards.get(), running })), [ctl, cards]);
}
