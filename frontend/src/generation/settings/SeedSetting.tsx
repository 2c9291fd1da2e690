// The seed and negative-prompt sections, shared by the image and video panels and the shot card.
import { SyncOutlined } from '@ant-design/icons';
import { Button, Input, InputNumber, Switch, Tooltip } from 'antd';
import { Section } from './parts';
import { SEED_MAX } from './param_rules';
import type { SettingsChangeHandler, SettingsConfig } from './settings_types';
import { NEGATIVE_HEADING, NEGATIVE_NOTE, NEGATIVE_PLACEHOLDER, RANDOM_SEED, SEED_HEADING, SEED_NOTE } from './texts';

type Props = {
  config: Pick<SettingsConfig, 'seed' | 'seedLocked' | 'negativePrompt'>;
  onChange: SettingsChangeHandler;
};

export function isSeedLocked(seedLocked: unknown): boolean {
  return seedLocked === true || seedLocked === 'true';
}

function seedNumber(seed: unknown): number | null {
  const n = typeof seed === 'number' ? seed : typeof seed === 'string' && seed.trim() ? Number(seed) : NaN;
  return Number.isFinite(n) ? n : null;
}

export function SeedSetting({ config, onChange }: Props) {
  const locked = isSeedLocked(config.seedLocked);
  return (
    <Section title={SEED_HEADING} note={SEED_NOTE}>
      <div className="gen-settings-row">
        <Switch
          size="small"
          checked={locked}
          aria-label={SEED_HEADING}
          onChange={(on) => onChange('seedLocked', on ? 'true' : 'false')}
        />
        {locked ? (
          <>
            <InputNumber
              size="small"
              min={0}
              max={SEED_MAX}
              precision={0}
              value={seedNumber(config.seed)}
              onChange={(v) => onChange('seed', v === null ? '' : String(v))}
              style={{ width: 140 }}
            />
            <Tooltip title={RANDOM_SEED}>
              <Button
                size="small"
                aria-label={RANDOM_SEED}
                onClick={() => onChange('seed', String(Math.floor(Math.random() * SEED_MAX)))}
              >
                <SyncOutlined />
              </Button>
            </Tooltip>
          </>
        ) : null}
      </div>
    </Section>
  );
}

export function NegativePromptSetting({ config, onChange }: Props) {
  return (
    <Section title={NEGATIVE_HEADING} note={NEGATIVE_NOTE}>
      <Input.TextArea
        autoSize={{ minRows: 2, maxRows: 4 }}
        value={typeof config.negativePrompt === 'string' ? config.negativePrompt : ''}
        placeholder={NEGATIVE_PLACEHOLDER}
        onChange={(e) => onChange('negativePrompt', e.target.value)}
      />
    </Section>
  );
}
