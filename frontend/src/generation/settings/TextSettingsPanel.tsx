// The reasoning effort of text generation.
import { Typography } from 'antd';
import { REASONING_EFFORTS } from './audio_text_rules';
import { Pills, Section } from './parts';
import type { SettingsChangeHandler, SettingsConfig } from './settings_types';
import { EFFORT_HEADING, TEXT_TITLE } from './texts';

export interface TextSettingsPanelProps {
  config: SettingsConfig;
  onChange: SettingsChangeHandler;
  showTitle?: boolean;
}

export function TextSettingsPanel({ config, onChange, showTitle }: TextSettingsPanelProps) {
  return (
    <div className="gen-settings-panel">
      {showTitle ? <Typography.Title level={5}>{TEXT_TITLE}</Typography.Title> : null}
      <Section title={EFFORT_HEADING}>
        <Pills
          options={REASONING_EFFORTS}
          value={config.reasoningEffort}
          onPick={(v) => onChange('reasoningEffort', v)}
        />
      </Section>
    </div>
  );
}
