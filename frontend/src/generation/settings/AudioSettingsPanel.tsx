// Voice, format, speed and instructions of speech generation.
import { Input, InputNumber, Typography } from 'antd';
import { AUDIO_FORMATS, normalizeAudioFormat, normalizeSpeed } from '../audio_options';
import { effectiveVoice, SPEED_PRESETS, voiceOptions } from './audio_text_rules';
import { Pills, Section } from './parts';
import type { SettingsChangeHandler, SettingsConfig } from './settings_types';
import {
  AUDIO_TITLE,
  CUSTOM_VOICE_PLACEHOLDER,
  FORMAT_HEADING,
  INSTRUCTIONS_HEADING,
  INSTRUCTIONS_PLACEHOLDER,
  SPEED_HEADING,
  VOICE_HEADING,
} from './texts';

export interface AudioSettingsPanelProps {
  config: SettingsConfig;
  onChange: SettingsChangeHandler;
  showTitle?: boolean;
}

export function AudioSettingsPanel({ config, onChange, showTitle }: AudioSettingsPanelProps) {
  const voices = voiceOptions(config);
  const voice = effectiveVoice(config);
  const custom = voices.some((v) => v.value === voice) ? '' : voice;
  const speed = normalizeSpeed(config.audioSpeed);
  const commitVoice = (typed: string) => {
    const v = typed.trim();
    if (v && v !== voice) onChange('audioVoice', v);
  };
  const commitSpeed = (typed: string) => {
    const v = normalizeSpeed(typed);
    if (v !== config.audioSpeed) onChange('audioSpeed', v);
  };
  return (
    <div className="gen-settings-panel">
      {showTitle ? <Typography.Title level={5}>{AUDIO_TITLE}</Typography.Title> : null}
      <Section title={VOICE_HEADING}>
        <Pills columns={3} options={voices} value={voice} onPick={(v) => onChange('audioVoice', v)} />
        <Input
          size="small"
          key={custom}
          defaultValue={custom}
          placeholder={CUSTOM_VOICE_PLACEHOLDER}
          onBlur={(e) => commitVoice(e.target.value)}
          onPressEnter={(e) => commitVoice(e.currentTarget.value)}
        />
      </Section>
      <Section title={FORMAT_HEADING}>
        <Pills
          options={AUDIO_FORMATS}
          value={normalizeAudioFormat(config.audioFormat)}
          onPick={(v) => onChange('audioFormat', v)}
        />
      </Section>
      <Section title={SPEED_HEADING}>
        <div className="gen-settings-row">
          <Pills
            options={SPEED_PRESETS.map((s) => ({ value: s, label: `${s}x` }))}
            value={speed}
            onPick={(v) => onChange('audioSpeed', v)}
          />
          <InputNumber
            size="small"
            aria-label={SPEED_HEADING}
            key={speed}
            min={0.25}
            max={4}
            step={0.05}
            defaultValue={Number(speed)}
            onBlur={(e) => commitSpeed(e.target.value)}
            style={{ width: 80 }}
          />
        </div>
      </Section>
      <Section title={INSTRUCTIONS_HEADING}>
        <Input.TextArea
          autoSize={{ minRows: 2, maxRows: 4 }}
          value={config.audioInstructions ?? ''}
          placeholder={INSTRUCTIONS_PLACEHOLDER}
          onChange={(e) => onChange('audioInstructions', e.target.value)}
        />
      </Section>
    </div>
  );
}
