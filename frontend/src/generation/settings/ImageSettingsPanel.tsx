// Quality, size, transparency, count, seed and negative prompt of image generation, within
// what the chosen model allows.
import { InputNumber, Switch, Typography } from 'antd';
import { useState } from 'react';
import {
  AUTO_SIZE,
  canBeTransparent,
  customPixels,
  customSize,
  DEFAULT_MAX_COUNT,
  DEFAULT_QUICK_COUNT,
  imageCorrections,
  imageModelLimits,
  mostImages,
  pixelRange,
  pixelRangeNote,
  qualityOptions,
  raisedImageSize,
  selectedPreset,
  shownCount,
  sizePresets,
  SIZE_RAISED,
} from './image_rules';
import { Pills, Section, useCorrections } from './parts';
import { NegativePromptSetting, SeedSetting } from './SeedSetting';
import type { SettingsChangeHandler, SettingsConfig } from './settings_types';
import {
  ALIGN_16,
  COUNT_HEADING,
  CUSTOM_SIZE_HEADING,
  HEIGHT,
  IMAGE_TITLE,
  NO_TRANSPARENCY,
  QUALITY_HEADING,
  SIZE_HEADING,
  TRANSPARENCY_NOTE,
  TRANSPARENT_HEADING,
  WIDTH,
} from './texts';

export interface ImageSettingsPanelProps {
  config: SettingsConfig;
  model?: string;
  onChange: SettingsChangeHandler;
  maxCount?: number;
  quickCount?: number;
  showTitle?: boolean;
}

export function ImageSettingsPanel({
  config,
  model,
  onChange,
  maxCount = DEFAULT_MAX_COUNT,
  quickCount = DEFAULT_QUICK_COUNT,
  showTitle,
}: ImageSettingsPanelProps) {
  const limits = imageModelLimits(config, model);
  const raised = raisedImageSize(config, limits);
  const [align, setAlign] = useState(true);
  useCorrections(imageCorrections(config, limits, maxCount), onChange);

  const range = pixelRange(limits);
  const size = typeof config.size === 'string' ? config.size : '';
  const preset = selectedPreset(size);
  const [w, h] = customPixels(size);
  const transparentOk = canBeTransparent(limits);
  const most = mostImages(limits, maxCount);
  const commitSide = (side: 'width' | 'height', typed: string) => {
    const next = customSize(size, side, typed, align, range);
    if (next !== size) onChange('size', next);
  };

  return (
    <div className="gen-settings-panel">
      {showTitle ? <Typography.Title level={5}>{IMAGE_TITLE}</Typography.Title> : null}
      <Section title={QUALITY_HEADING}>
        <Pills options={qualityOptions(limits)} value={config.quality} onPick={(v) => onChange('quality', v)} />
      </Section>
      <Section
        title={SIZE_HEADING}
        note={raised ? SIZE_RAISED(raised, limits?.min_px) : range ? pixelRangeNote(range) : undefined}
      >
        <Pills
          options={sizePresets(limits).map((p) => ({ value: p.value, label: p.label, hint: p.pixels || undefined }))}
          value={preset?.value}
          onPick={(v) => onChange('size', sizePresets(limits).find((p) => p.value === v)!.stored)}
        />
      </Section>
      <Section title={CUSTOM_SIZE_HEADING}>
        {/* keyed by the stored size: a size changed elsewhere resets what the inputs show */}
        <div className="gen-settings-row" key={size}>
          {(['width', 'height'] as const).map((side, i) => (
            <span key={side} className="gen-settings-row">
              {i ? <span>×</span> : null}
              <InputNumber
                size="small"
                aria-label={side === 'width' ? WIDTH : HEIGHT}
                min={1}
                precision={0}
                defaultValue={side === 'width' ? w : h}
                disabled={size === AUTO_SIZE.stored}
                onBlur={(e) => commitSide(side, e.target.value)}
                style={{ width: 84 }}
              />
            </span>
          ))}
          <Switch size="small" checked={align} onChange={setAlign} aria-label={ALIGN_16} />
          <span>{ALIGN_16}</span>
        </div>
      </Section>
      <Section title={TRANSPARENT_HEADING} note={transparentOk ? TRANSPARENCY_NOTE : NO_TRANSPARENCY}>
        <div className="gen-settings-row">
          <Switch
            size="small"
            aria-label={TRANSPARENT_HEADING}
            disabled={!transparentOk}
            checked={transparentOk && config.background === 'transparent'}
            onChange={(on) => onChange('background', on ? 'transparent' : '')}
          />
        </div>
      </Section>
      <Section title={COUNT_HEADING}>
        <div className="gen-settings-row">
          <Pills
            options={Array.from({ length: Math.min(quickCount, most) }, (_, i) => ({
              value: i + 1,
              label: `${i + 1} 张`,
            }))}
            value={shownCount(config.count, most)}
            onPick={(v) => onChange('count', String(v))}
          />
          <InputNumber
            size="small"
            aria-label={COUNT_HEADING}
            min={1}
            max={most}
            precision={0}
            value={shownCount(config.count, most)}
            onChange={(v) => v !== null && onChange('count', String(v))}
            style={{ width: 72 }}
          />
        </div>
      </Section>
      {limits?.no_seed ? null : <SeedSetting config={config} onChange={onChange} />}
      {limits?.no_negative_prompt ? null : <NegativePromptSetting config={config} onChange={onChange} />}
    </div>
  );
}
