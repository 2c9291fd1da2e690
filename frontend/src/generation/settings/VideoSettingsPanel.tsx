// Resolution, ratio, length, reference use and output of video generation. Channels of the
// "ark" family get their own variant with that family's resolutions, ratios and lengths.
import { InputNumber, Switch, Typography } from 'antd';
import { bareModelName, modelLimits, resolveChannel } from '../model_config';
import {
  durationOptions,
  freeDuration,
  SEEDANCE_SIZES,
  seedanceDuration,
  seedanceRatio,
  seedanceResolution,
  resolutionOptions,
} from '../video_options';
import { Pills, Section, useCorrections } from './parts';
import { NegativePromptSetting, SeedSetting } from './SeedSetting';
import type { Limits, SettingsChangeHandler, SettingsConfig } from './settings_types';
import {
  ARK_DURATION_HEADING,
  ARK_RESOLUTION_HEADING,
  GENERATE_AUDIO,
  OUTPUT_HEADING,
  RATIO_HEADING,
  RESOLUTION_HEADING,
  SCENE_HEADING,
  SECONDS_HEADING,
  VIDEO_TITLE,
  WATERMARK,
} from './texts';
import {
  arkDurations,
  arkMaxSeconds,
  arkRatios,
  arkResolutions,
  FLF2V_HINT,
  generatesAudio,
  hasRatio,
  hasWatermark,
  ratioOptions,
  readResolution,
  sceneOptions,
  shownRatio,
  SIZING_NONE_NOTE,
  sizeForRatio,
  videoCorrections,
} from './video_rules';

export interface VideoSettingsPanelProps {
  config: SettingsConfig;
  model?: string;
  onChange: SettingsChangeHandler;
  showTitle?: boolean;
}

interface VariantProps {
  config: SettingsConfig;
  limits: Limits | undefined;
  model: string;
  onChange: SettingsChangeHandler;
}

export function VideoSettingsPanel({ config, model, onChange, showTitle }: VideoSettingsPanelProps) {
  const ref = model || config.videoModel || config.model;
  const limits = modelLimits(config, ref);
  const ark = resolveChannel(config, ref).apiFormat === 'ark';
  const props = { config, limits, model: bareModelName(ref), onChange };
  return (
    <div className="gen-settings-panel">
      {showTitle ? <Typography.Title level={5}>{VIDEO_TITLE}</Typography.Title> : null}
      {ark ? <ArkVideoSettings {...props} /> : <GeneralVideoSettings {...props} />}
    </div>
  );
}

function GeneralVideoSettings({ config, limits, model, onChange }: VariantProps) {
  useCorrections(videoCorrections(config, limits), onChange);
  const resolution = readResolution(config.vquality);
  const listedResolutions = Array.isArray(limits?.resolutions);
  const setResolution = (value: string) => {
    if (!value || value === resolution) return;
    onChange('vquality', value);
    if (hasRatio(config.size)) onChange('size', sizeForRatio(shownRatio(config.size), value));
  };
  const seconds = Number(config.videoSeconds);
  const durations = durationOptions(limits, model);
  const min = typeof limits?.min_seconds === 'number' ? limits.min_seconds : 1;
  const max = typeof limits?.max_seconds === 'number' ? limits.max_seconds : 20;
  const ratio = shownRatio(config.size) || 'auto';
  const scenes = Array.isArray(limits?.scenes) ? sceneOptions(limits) : null;

  return (
    <>
      <Section title={RESOLUTION_HEADING}>
        <div className="gen-settings-row">
          <Pills options={resolutionOptions(limits)} value={resolution} onPick={setResolution} />
          {listedResolutions ? null : (
            <InputNumber
              size="small"
              aria-label={RESOLUTION_HEADING}
              min={1}
              precision={0}
              suffix="p"
              key={resolution}
              defaultValue={Number(resolution) || undefined}
              onBlur={(e) => setResolution(e.target.value.replace(/p$/i, '').trim())}
              style={{ width: 96 }}
            />
          )}
        </div>
      </Section>
      <Section title={RATIO_HEADING} note={limits?.sizing === 'none' ? SIZING_NONE_NOTE : undefined}>
        {limits?.sizing === 'none' ? null : (
          <Pills
            options={ratioOptions(limits)}
            value={ratio}
            onPick={(r) => onChange('size', sizeForRatio(r, resolution))}
          />
        )}
      </Section>
      <Section title={SECONDS_HEADING}>
        <div className="gen-settings-row">
          <Pills
            options={durations.map((d) => ({ value: d, label: `${d}s` }))}
            value={seconds}
            onPick={(d) => onChange('videoSeconds', String(d))}
          />
          {freeDuration(limits) ? (
            <InputNumber
              size="small"
              aria-label={SECONDS_HEADING}
              min={min}
              max={max}
              precision={0}
              value={Number.isFinite(seconds) ? seconds : null}
              onChange={(v) => v !== null && onChange('videoSeconds', String(v))}
              style={{ width: 72 }}
            />
          ) : null}
        </div>
      </Section>
      {scenes ? (
        <Section title={SCENE_HEADING} note={config.videoScene === 'flf2v' ? FLF2V_HINT : undefined}>
          <Pills options={scenes} value={config.videoScene} onPick={(v) => onChange('videoScene', v)} />
        </Section>
      ) : null}
      {limits?.audio ? (
        <Section title={OUTPUT_HEADING}>
          <div className="gen-settings-row">
            <Switch
              size="small"
              aria-label={GENERATE_AUDIO}
              checked={generatesAudio(config)}
              onChange={(on) => onChange('videoGenerateAudio', on ? 'true' : 'false')}
            />
            <span>{GENERATE_AUDIO}</span>
          </div>
        </Section>
      ) : null}
      {limits?.no_seed ? null : <SeedSetting config={config} onChange={onChange} />}
      {limits?.no_negative_prompt ? null : <NegativePromptSetting config={config} onChange={onChange} />}
    </>
  );
}

function ArkVideoSettings({ config, limits, onChange }: VariantProps) {
  const resolution = seedanceResolution(config.vquality);
  const ratio = seedanceRatio(config.size);
  const duration = seedanceDuration(config.videoSeconds);
  const noAudio = limits?.audio === false;
  return (
    <>
      <Section title={ARK_RESOLUTION_HEADING}>
        <Pills
          options={arkResolutions(limits).map((r) => ({ value: r, label: r }))}
          value={resolution}
          onPick={(r) => onChange('vquality', r)}
        />
      </Section>
      <Section title={RATIO_HEADING}>
        <Pills
          options={arkRatios(limits).map((r) => ({
            value: r.value,
            label: `${r.label} ${r.value === 'adaptive' ? 'adaptive' : (SEEDANCE_SIZES[resolution]?.[r.value] ?? '')}`,
            hint: r.value,
          }))}
          value={ratio}
          onPick={(r) => onChange('size', r)}
        />
      </Section>
      <Section title={ARK_DURATION_HEADING}>
        <div className="gen-settings-row">
          <Pills options={arkDurations(limits)} value={duration} onPick={(d) => onChange('videoSeconds', String(d))} />
          <InputNumber
            size="small"
            aria-label={ARK_DURATION_HEADING}
            min={-1}
            max={arkMaxSeconds(limits)}
            precision={0}
            value={duration}
            onChange={(v) => v !== null && onChange('videoSeconds', String(v))}
            style={{ width: 72 }}
          />
        </div>
      </Section>
      <Section title={OUTPUT_HEADING}>
        <div className="gen-settings-row">
          <Switch
            size="small"
            aria-label={GENERATE_AUDIO}
            disabled={noAudio}
            checked={!noAudio && generatesAudio(config)}
            onChange={(on) => onChange('videoGenerateAudio', on ? 'true' : 'false')}
          />
          <span>{GENERATE_AUDIO}</span>
          <Switch
            size="small"
            aria-label={WATERMARK}
            checked={hasWatermark(config)}
            onChange={(on) => onChange('videoWatermark', on ? 'true' : 'false')}
          />
          <span>{WATERMARK}</span>
        </div>
      </Section>
    </>
  );
}
