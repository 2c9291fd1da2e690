// The composer's run controls for a generating node: the video function, the model, the settings
// of the mode, the run or stop button and whether the node overrides the canvas defaults. A video
// set to merge shows its merge list instead.
import { ArrowDownOutlined, ArrowUpOutlined, CaretRightOutlined, LoadingOutlined } from '@ant-design/icons';
import { Button, Segmented } from 'antd';
import { memo, useCallback, useMemo } from 'react';
import type { CanvasNode, GenerationMode } from '../../canvas/types';
import { useEffectiveConfig } from '../../generation/ai_config_store';
import { resolveModelForCapability, type AiConfig } from '../../generation/model_config';
import { effectiveGenerationParams } from '../../generation/node_inputs';
import { toConfigView, toParamPatch } from '../../generation/settings';
import { ActionTip } from '../../widgets/ActionTip';
import { ModelSettingsControl } from '../panel/ModelSettingsControl';
import { useBlank, type BlankFlag } from './blank_flag';
import type { SettingsRenderer } from '../panel/NodePromptPanel';
import { overrideCount, videoFunctionOf, type MergeInput, type VideoFunction } from '../panel/panel_routing';

export const RUN_TEXT = '生成';
export const STOP_RUN_TEXT = '停止生成';
export const TAILFRAME_NOTE = '取上游视频尾帧续镜(即将支持)';
export const RESET_TEXT = '重置为继承';
export const INHERITED_TEXT = '参数继承画布默认(顶栏「生成默认」可改)';
export const overriddenText = (n: number) => `已覆盖 ${n} 项画布默认`;
export const VIDEO_FUNCTIONS: { value: VideoFunction; label: string }[] = [
  { value: 'generate', label: '生成' },
  { value: 'merge', label: '合并' },
  { value: 'tailframe', label: '尾帧' },
];
export const MERGE_HEADING = '视频合并';
export const MERGE_EMPTY = '把视频节点连到这里,按顺序合并成一个(≥2 段)';
export const MERGE_BUTTON = '合并视频';
export const MERGING = '合并中…';
export const MERGE_NOTE = '≥2 段 · 上下箭头调整顺序 · 拼接后无音轨';
export const UNTITLED_VIDEO = '视频';

export interface ComposerExecution {
  node: CanvasNode;
  mode: GenerationMode;
  generationDefaults?: unknown;
  isRunning: boolean;
  onParamsChange: (patch: Record<string, unknown>) => void;
  onResetParams: () => void;
  // the typed prompt when the composer holds one not yet in the node
  onGenerate: (prompt?: string) => void;
  onStop: () => void;
  onVideoFunctionChange: (fn: VideoFunction) => void;
  mergeInputs: readonly MergeInput[];
  onMergeReorder: (ids: string[]) => void;
  // absent while the editor cannot merge
  onMerge?: () => void;
  renderSettings?: SettingsRenderer;
}

const CAPABILITY = { image: 'image', video: 'video', audio: 'audio', text: 'text' } as const;

// What the settings controls show: the node's effective parameters over the configuration, the
// model resolved for the mode and the reasoning effort falling back to the configured one.
export function settingsView(config: AiConfig, node: CanvasNode, mode: GenerationMode, defaults?: unknown) {
  const params = effectiveGenerationParams(node, {
    generationDefaults: defaults as Parameters<typeof effectiveGenerationParams>[1]['generationDefaults'],
  });
  const view = toConfigView(config, params);
  const candidate = typeof params.model === 'string' && params.model ? params.model : undefined;
  view.model = resolveModelForCapability(config, candidate, CAPABILITY[mode]);
  const effort = params.reasoningEffort;
  // "auto" is the built-in default of every node, so it makes way for a configured effort
  view.reasoningEffort =
    typeof effort === 'string' && effort && effort !== 'auto' ? effort : config.reasoningEffort || 'auto';
  return view;
}

// Disabled when idle and either the tail-frame function is chosen or there is nothing to send.
export function runDisabled(running: boolean, fn: VideoFunction, blank: boolean, inputs: number): boolean {
  return !running && (fn === 'tailframe' || (blank && inputs === 0));
}

const stop = (e: React.SyntheticEvent) => e.stopPropagation();
const ignoreOpen = () => undefined;

export function MergeList({
  inputs,
  running,
  emptyText = MERGE_EMPTY,
  onReorder,
  onMerge,
}: {
  inputs: readonly MergeInput[];
  running: boolean;
  emptyText?: string;
  onReorder: (ids: string[]) => void;
  onMerge?: () => void;
}) {
  const move = (i: number, by: number) => {
    const ids = inputs.map((x) => x.id);
    [ids[i], ids[i + by]] = [ids[i + by], ids[i]];
    onReorder(ids);
  };
  return (
    <div className="merge-list" data-merge-list="">
      <div className="merge-list-head">
        <strong>{MERGE_HEADING}</strong>
        <span>{`${inputs.length} 段`}</span>
      </div>
      {inputs.length ? (
        <ol className="merge-list-rows">
          {inputs.map((x, i) => (
            <li key={x.id} data-merge-row={x.id}>
              <span className="merge-list-index">{i + 1}</span>
              <span className="merge-list-title">{x.title || UNTITLED_VIDEO}</span>
              {x.durationMs && x.durationMs > 0 ? <span>{`${(x.durationMs / 1000).toFixed(1)}s`}</span> : null}
              <Button
                size="small"
                type="text"
                aria-label="上移"
                icon={<ArrowUpOutlined />}
                disabled={i === 0}
                onClick={() => move(i, -1)}
              />
              <Button
                size="small"
                type="text"
                aria-label="下移"
                icon={<ArrowDownOutlined />}
                disabled={i === inputs.length - 1}
                onClick={() => move(i, 1)}
              />
            </li>
          ))}
        </ol>
      ) : (
        <div className="merge-list-empty">{emptyText}</div>
      )}
      <Button
        type="primary"
        disabled={running || inputs.length < 2 || !onMerge}
        icon={running ? <LoadingOutlined /> : undefined}
        onClick={onMerge}
        autoInsertSpace={false}
      >
        {running ? MERGING : MERGE_BUTTON}
      </Button>
      <div className="merge-list-note">{MERGE_NOTE}</div>
    </div>
  );
}

// The run or stop button: of the strip, only it follows the prompt turning blank or not.
function RunButton({
  running,
  fn,
  blank,
  inputCount,
  onGenerate,
  onStop,
}: {
  running: boolean;
  fn: VideoFunction;
  blank: BlankFlag;
  inputCount: number;
  onGenerate: () => void;
  onStop: () => void;
}) {
  const disabled = runDisabled(running, fn, useBlank(blank), inputCount);
  return (
    // closed by the press that starts or stops the run: a tip opening over the plane as the run
    // starts costs the window more than the whole run draws
    <ActionTip title={running ? STOP_RUN_TEXT : RUN_TEXT}>
      <Button
        shape="circle"
        type="primary"
        danger={running}
        aria-label={running ? STOP_RUN_TEXT : RUN_TEXT}
        disabled={disabled}
        icon={running ? <LoadingOutlined /> : <CaretRightOutlined />}
        onClick={running ? onStop : onGenerate}
      />
    </ActionTip>
  );
}

// Memoised: a key in the composer renders none of it.
export const ExecutionStrip = memo(function ExecutionStrip({
  execution: x,
  blank,
  inputCount,
  onGenerate = x.onGenerate,
}: {
  execution: ComposerExecution;
  blank: BlankFlag;
  inputCount: number;
  // the run as the composer starts it, its typed prompt written first
  onGenerate?: () => void;
}) {
  const config = useEffectiveConfig();
  const fn = x.mode === 'video' ? videoFunctionOf(x.node) : 'generate';
  const view = useMemo(
    () => settingsView(config, x.node, x.mode, x.generationDefaults),
    [config, x.node, x.mode, x.generationDefaults],
  );
  const overrides = overrideCount(x.node);
  const { onParamsChange, mode } = x;
  const onModel = useCallback((model: string) => onParamsChange({ model }), [onParamsChange]);
  const onSettings = useCallback(
    (field: string, value: unknown) =>
      onParamsChange(toParamPatch(mode, field, typeof value === 'string' ? value : String(value))),
    [onParamsChange, mode],
  );
  const choice =
    x.mode === 'video' ? (
      <Segmented size="small" value={fn} options={VIDEO_FUNCTIONS} onChange={(v) => x.onVideoFunctionChange(v)} />
    ) : null;
  if (fn === 'merge')
    return (
      <div className="composer-exec" data-composer-exec="merge" onPointerDown={stop}>
        {choice}
        <MergeList inputs={x.mergeInputs} running={x.isRunning} onReorder={x.onMergeReorder} onMerge={x.onMerge} />
      </div>
    );
  return (
    <div className="composer-exec" data-composer-exec={x.mode} onPointerDown={stop}>
      {choice}
      {fn === 'tailframe' ? <div className="composer-exec-note">{TAILFRAME_NOTE}</div> : null}
      <div className="composer-exec-row">
        <ModelSettingsControl
          config={config}
          mode={x.mode}
          model={view.model}
          settings={view}
          onModel={onModel}
          onSettings={onSettings}
          onOpenChange={ignoreOpen}
          renderSettings={x.renderSettings}
        />
        <span className="composer-exec-spacer" />
        <RunButton
          running={x.isRunning}
          fn={fn}
          blank={blank}
          inputCount={inputCount}
          onGenerate={onGenerate}
          onStop={x.onStop}
        />
      </div>
      <div className="composer-exec-inherit">
        {overrides ? (
          <>
            <span>{overriddenText(overrides)}</span>
            <Button size="small" type="link" onClick={x.onResetParams} autoInsertSpace={false}>
              {RESET_TEXT}
            </Button>
          </>
        ) : (
          <span>{INHERITED_TEXT}</span>
        )}
      </div>
    </div>
  );
});
