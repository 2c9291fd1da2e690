// The model picker and the settings button of a mode, as the composer's run strip and the prompt
// panel show them. Memoised: typing in the field beside it renders neither.
import { memo } from 'react';
import type { GenerationMode } from '../../canvas/types';
import { useAiConfigStore } from '../../generation/ai_config_store';
import type { AiConfig } from '../../generation/model_config';
import { ModelPicker } from '../../generation/ModelPicker';
import type { GenerationConfig } from '../../generation/node_settings';
import type { SettingsRenderer } from './NodePromptPanel';

const openConfig = () => useAiConfigStore.getState().openConfigDialog();

export interface ModelSettingsControlProps {
  // the effective model configuration, one object while it holds
  config: AiConfig;
  mode: GenerationMode;
  model: string;
  // what the settings button shows
  settings: GenerationConfig;
  onModel: (model: string) => void;
  onSettings: (field: string, value: unknown) => void;
  onOpenChange: (open: boolean) => void;
  renderSettings?: SettingsRenderer;
}

export const ModelSettingsControl = memo(function ModelSettingsControl(p: ModelSettingsControlProps) {
  return (
    <>
      <ModelPicker
        config={p.config}
        value={p.model}
        capability={p.mode}
        onChange={p.onModel}
        onMissingConfig={openConfig}
      />
      {p.renderSettings?.({ mode: p.mode, config: p.settings, onChange: p.onSettings, onOpenChange: p.onOpenChange })}
    </>
  );
});
