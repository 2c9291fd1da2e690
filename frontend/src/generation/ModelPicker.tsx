import { Select } from 'antd';
import { useEffect, useId, useState } from 'react';
import { bareModelName, modelLabel, modelsForCapability, type AiConfig, type Capability } from './model_config';
import { modelIconKey } from './model_icon';

const CAPABILITY_WORD: Record<Capability, string> = { image: '生图', video: '视频', text: '文本', audio: '音频' };
const OPEN_EVENT = 'model-picker-open';

export function emptyText(config: AiConfig, capability?: Capability): string {
  const w = capability ? CAPABILITY_WORD[capability] : '';
  if (config.models.length && capability) return `请先在渠道里为${w}指定模型`;
  if (config.models.length) return `暂无匹配的${w}模型`;
  return '请先到配置里添加渠道和模型';
}

export function pickerOptions(config: AiConfig, value: string, capability?: Capability): string[] {
  const list = capability ? modelsForCapability(config, capability) : [value, ...config.models];
  return [...new Set(list.filter((v) => !!v))];
}

// The vendor's mark; artwork is not bundled, so every vendor shows its initial on the generic badge.
function ModelIcon({ name, label }: { name: string; label: string }) {
  const hit = modelIconKey(name, label);
  const text = hit ? hit.key.slice(0, 1).toUpperCase() : '◆';
  return (
    <span
      className="model-icon"
      data-vendor={hit?.key ?? 'generic'}
      data-mono={hit?.mono ? '1' : undefined}
      aria-hidden
    >
      {text}
    </span>
  );
}

function Option({ config, value }: { config: AiConfig; value: string }) {
  const label = modelLabel(config, value);
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }}>
      <ModelIcon name={bareModelName(value)} label={label} />
      {label}
    </span>
  );
}

export interface ModelPickerProps {
  config: AiConfig;
  value: string;
  onChange: (value: string) => void;
  capability?: Capability;
  placeholder?: string;
  fullWidth?: boolean;
  onMissingConfig?: () => void;
}

export function ModelPicker({
  config,
  value,
  onChange,
  capability,
  placeholder = '选择模型',
  fullWidth,
  onMissingConfig,
}: ModelPickerProps) {
  const id = useId();
  const [open, setOpen] = useState(false);
  const options = pickerOptions(config, value, capability);

  useEffect(() => {
    const close = (e: Event) => {
      if ((e as CustomEvent).detail !== id) setOpen(false);
    };
    window.addEventListener(OPEN_EVENT, close);
    return () => window.removeEventListener(OPEN_EVENT, close);
  }, [id]);

  const onOpenChange = (next: boolean) => {
    if (next) {
      if (!options.length) onMissingConfig?.();
      window.dispatchEvent(new CustomEvent(OPEN_EVENT, { detail: id }));
    }
    setOpen(next);
  };
  const stop = (e: React.SyntheticEvent) => e.stopPropagation();
  const items: { value: string; label: React.ReactNode; disabled: boolean }[] = options.length
    ? options.map((v) => ({ value: v, label: <Option config={config} value={v} />, disabled: false }))
    : [{ value: '__none__', label: emptyText(config, capability), disabled: true }];

  return (
    <span onPointerDown={stop} onMouseDown={stop} style={fullWidth ? { display: 'block', width: '100%' } : undefined}>
      <Select
        open={open}
        onOpenChange={onOpenChange}
        value={value || undefined}
        placeholder={placeholder}
        style={fullWidth ? { width: '100%' } : { minWidth: 180 }}
        onChange={onChange}
        labelRender={() => (value ? <Option config={config} value={value} /> : placeholder)}
        popupRender={(menu) => (
          <div data-canvas-no-zoom onPointerDown={stop} onMouseDown={stop}>
            {menu}
          </div>
        )}
        options={items}
      />
    </span>
  );
}
