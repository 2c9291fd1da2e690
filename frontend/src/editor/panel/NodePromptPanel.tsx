// The built-in generation panel under a node: the inputs, the prompt with "@" mentions, the model,
// the settings of the mode and the generate or stop button.
import { LoadingOutlined } from '@ant-design/icons';
import { Button, Tooltip } from 'antd';
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type SyntheticEvent } from 'react';
import { buildGenerationConfig, type GenerationConfig } from '../../generation/node_settings';
import { NodeType, type CanvasNode, type GenerationMode, type NodeMetadata } from '../../canvas/types';
import { useEffectiveConfig } from '../../generation/ai_config_store';
import type { MentionReference } from '../../generation/node_inputs';
import { useDeferredEdit } from '../deferred_edit';
import { BlankFlag, useBlank } from '../composer/blank_flag';
import { MentionField } from '../mention/MentionField';
import { ActionTip } from '../../widgets/ActionTip';
import { ModelSettingsControl } from './ModelSettingsControl';
import { text } from '../../util/read';

export const GENERATE_TEXT = '生成';
export const STOP_TEXT = '停止生成';

export const PLACEHOLDERS = {
  video: '上传参考素材后输入文字，或用 @ 引用连入的图片、文字、音频和视频，可任意组合',
  audio: '输入要朗读的内容或声音指令，也可以用 @ 引用连入的文字',
  imageEdit: '描述要对这张图片做的修改',
  image: '上传参考图后输入文字，或用 @ 引用连入的素材',
  textEdit: '描述要如何修改这段文字',
  text: '直接输入内容，例如：一只趴在窗台上晒太阳的橘色小猫，柔和的午后光线，胶片质感',
} as const;

export const ACCENTS: Record<GenerationMode, string> = {
  video: '#8B5CF6',
  audio: '#EC4899',
  text: '#10B981',
  image: '#8B89F3',
};

const KIND_ICONS = { image: '🖼', video: '🎬', audio: '🎵', text: '📝' } as const;

export function panelMode(node: CanvasNode, override?: GenerationMode): GenerationMode {
  if (override) return override;
  if (node.type === NodeType.Text || node.type === NodeType.Video || node.type === NodeType.Audio) return node.type;
  return 'image';
}

// With content, an image or a text node's prompt says what to change; it stays the panel's own.
export function promptDescribesChange(node: CanvasNode): boolean {
  const content = text(node.metadata?.content);
  if (node.type === NodeType.Image) return content !== '';
  if (node.type === NodeType.Text) return content.trim() !== '';
  return false;
}

function placeholderOf(node: CanvasNode, mode: GenerationMode): string {
  if (mode === 'video') return PLACEHOLDERS.video;
  if (mode === 'audio') return PLACEHOLDERS.audio;
  if (mode === 'text') return promptDescribesChange(node) ? PLACEHOLDERS.textEdit : PLACEHOLDERS.text;
  return node.type === NodeType.Image && promptDescribesChange(node) ? PLACEHOLDERS.imageEdit : PLACEHOLDERS.image;
}

function RefChip({ reference }: { reference: MentionReference }) {
  const media =
    reference.kind === 'image' && reference.previewUrl ? (
      <img src={reference.previewUrl} alt="" draggable={false} />
    ) : reference.kind === 'video' && reference.previewUrl ? (
      <video src={reference.previewUrl} muted preload="metadata" />
    ) : (
      KIND_ICONS[reference.kind]
    );
  return (
    <Tooltip title={`${reference.label} · ${reference.title}`}>
      <span className="node-panel-ref" data-reference-label={reference.label}>
        {media}
      </span>
    </Tooltip>
  );
}

// The generate button: of the panel, only it follows the prompt turning blank or not.
function GenerateButton({ blank, mode, onClick }: { blank: BlankFlag; mode: GenerationMode; onClick: () => void }) {
  const off = useBlank(blank);
  return (
    <Button
      type="primary"
      shape="round"
      disabled={off}
      style={off ? undefined : { background: ACCENTS[mode] }}
      autoInsertSpace={false}
      onClick={onClick}
    >
      {GENERATE_TEXT}
    </Button>
  );
}

// The settings control of a mode, given the effective settings and a (field, value) change.
export type SettingsRenderer = (props: {
  mode: GenerationMode;
  config: GenerationConfig;
  onChange: (field: string, value: unknown) => void;
  onOpenChange: (open: boolean) => void;
}) => ReactNode;

export interface NodePromptPanelProps {
  node: CanvasNode;
  running: boolean;
  references: readonly MentionReference[];
  modeOverride?: GenerationMode;
  onPromptChange: (nodeId: string, prompt: string) => void;
  onSettingsChange: (nodeId: string, patch: NodeMetadata) => void;
  onGenerate: (nodeId: string, mode: GenerationMode, prompt: string) => void;
  onStop: (nodeId: string) => void;
  onImageSettingsOpenChange?: (open: boolean) => void;
  // turns a settings change into a metadata patch
  toPatch: (mode: GenerationMode, field: string, value: unknown) => NodeMetadata;
  renderSettings?: SettingsRenderer;
}

const stop = (e: SyntheticEvent) => e.stopPropagation();

export function NodePromptPanel(props: NodePromptPanelProps) {
  const { node, running, references, modeOverride, onPromptChange, onSettingsChange, onGenerate, onStop } = props;
  const { toPatch, onImageSettingsOpenChange } = props;
  const mode = panelMode(node, modeOverride);
  const config = useEffectiveConfig();
  const settings = useMemo(() => buildGenerationConfig(config, node, mode), [config, node, mode]);
  // the prompt reaches the node once typing rests (the panel is made afresh for each node)
  const id = node.id;
  const edit = useDeferredEdit((value) => onPromptChange(id, value));

  // The panel's own copy of the prompt, taken afresh when another node is shown. A key writes it
  // here and renders nothing of the panel: the field draws itself, the button follows the flag.
  const typed = useRef({ id: node.id, prompt: text(node.metadata?.prompt) });
  if (typed.current.id !== node.id) typed.current = { id: node.id, prompt: text(node.metadata?.prompt) };
  const prompt = typed.current.prompt;
  const [blank] = useState(() => new BlankFlag(prompt.trim() === ''));
  useLayoutEffect(() => blank.set(prompt.trim() === ''), [blank, prompt]);

  const change = (value: string) => {
    typed.current = { id: node.id, prompt: value };
    blank.set(value.trim() === '');
    if (!promptDescribesChange(node)) edit.change(value);
  };
  const generate = () => {
    edit.flush();
    const now = typed.current.prompt.trim();
    if (running) onStop(node.id);
    else if (now) onGenerate(node.id, mode, now);
  };
  const settingsChange = useCallback(
    (field: string, value: unknown) => onSettingsChange(id, toPatch(mode, field, value)),
    [onSettingsChange, id, toPatch, mode],
  );
  const modelChange = useCallback((v: string) => onSettingsChange(id, { model: v }), [onSettingsChange, id]);
  const openChange = useCallback((open: boolean) => onImageSettingsOpenChange?.(open), [onImageSettingsOpenChange]);
  const active = references.filter((r) => r.active);

  return (
    <div
      className="node-prompt-panel"
      data-canvas-no-zoom=""
      data-panel-mode={mode}
      onPointerDown={stop}
      onMouseDown={stop}
      onClick={stop}
      onDoubleClick={stop}
      onWheel={stop}
      onKeyDown={stop}
      onBlur={edit.flush}
    >
      {active.length ? (
        <div className="node-panel-refs">
          {active.map((r) => (
            <RefChip key={r.id} reference={r} />
          ))}
        </div>
      ) : null}
      <MentionField
        className="node-panel-field"
        value={prompt}
        references={references}
        onChange={change}
        onSubmit={() => !running && generate()}
        placeholder={placeholderOf(node, mode)}
      />
      <div className="node-panel-row">
        <ModelSettingsControl
          config={config}
          mode={mode}
          model={settings.model}
          settings={settings}
          onModel={modelChange}
          onSettings={settingsChange}
          onOpenChange={openChange}
          renderSettings={props.renderSettings}
        />
        <span className="node-panel-spacer" />
        {running ? (
          // closed by the press, as on the composer's run button
          <ActionTip title={STOP_TEXT}>
            <Button
              danger
              shape="round"
              icon={
                <span className="node-panel-stop">
                  <LoadingOutlined />
                  <span className="node-panel-stop-mark" aria-hidden />
                </span>
              }
              aria-label={STOP_TEXT}
              onClick={generate}
            />
          </ActionTip>
        ) : (
          <GenerateButton blank={blank} mode={mode} onClick={generate} />
        )}
      </div>
    </div>
  );
}
