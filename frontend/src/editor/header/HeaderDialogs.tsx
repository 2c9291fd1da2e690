// The header's two dialogs: the canvas's generation defaults and the editor's shortcuts.
import { Modal } from 'antd';
import { Fragment } from 'react';
import type { CanvasDocument, CanvasNode, GenerationMode } from '../../canvas/types';
import { useAiConfigStore, useEffectiveConfig } from '../../generation/ai_config_store';
import { ModelPicker } from '../../generation/ModelPicker';
import { toParamPatch } from '../../generation/settings';
import { useCanvasStore } from '../../stores/canvas_store';
import { settingsView } from '../composer/ExecutionStrip';
import { renderSettings } from '../run_wiring';
import { changedDefaults, defaultsSection, shortcutRows } from './header_rules';
import { DEFAULTS, DEFAULT_SECTIONS, SHORTCUTS } from './header_texts';

// Stands for "a node that overrides nothing" when the settings view is worked out.
const blankNode = (mode: GenerationMode): CanvasNode => ({
  id: '',
  type: mode,
  title: '',
  position: { x: 0, y: 0 },
  width: 0,
  height: 0,
  metadata: {},
});

function DefaultsSection({
  mode,
  title,
  text,
  defaults,
  onChange,
}: {
  mode: GenerationMode;
  title: string;
  text: string;
  defaults: CanvasDocument['generationDefaults'];
  onChange: (mode: GenerationMode, change: Record<string, unknown>) => void;
}) {
  const config = useEffectiveConfig();
  const view = settingsView(config, blankNode(mode), mode, { [mode]: defaultsSection(mode, defaults) });
  return (
    <section className="header-defaults-section" data-defaults-mode={mode} aria-label={title}>
      <h4>{title}</h4>
      <p>{text}</p>
      <div className="header-defaults-row">
        <ModelPicker
          config={config}
          value={view.model}
          capability={mode}
          onChange={(model) => onChange(mode, { model })}
          onMissingConfig={() => useAiConfigStore.getState().openConfigDialog()}
        />
        {renderSettings({
          mode,
          config: view,
          onChange: (field, value) =>
            onChange(mode, toParamPatch(mode, field, typeof value === 'string' ? value : String(value))),
          onOpenChange: () => undefined,
        })}
      </div>
    </section>
  );
}

export function GenerationDefaultsDialog({
  open,
  canvasId,
  onClose,
}: {
  open: boolean;
  canvasId: string;
  onClose: () => void;
}) {
  const defaults = useCanvasStore((s) => s.projects.find((d) => d.id === canvasId)?.generationDefaults);
  const change = (mode: GenerationMode, patch: Record<string, unknown>) => {
    const store = useCanvasStore.getState();
    const now = store.openProject(canvasId)?.generationDefaults;
    store.updateProject(canvasId, { generationDefaults: changedDefaults(now, mode, patch) });
  };
  return (
    <Modal open={open} title={DEFAULTS} width={520} footer={null} onCancel={onClose} destroyOnHidden>
      {DEFAULT_SECTIONS.map(([mode, title, text]) => (
        <DefaultsSection key={mode} mode={mode} title={title} text={text} defaults={defaults} onChange={change} />
      ))}
    </Modal>
  );
}

export function ShortcutsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Modal open={open} title={SHORTCUTS} footer={null} onCancel={onClose} destroyOnHidden>
      <table className="header-shortcuts">
        <tbody>
          {shortcutRows().map((row) => (
            <tr key={`${row.keys.join('+')}:${row.meaning}`} data-shortcut-row="">
              <td>
                {row.keys.map((k, i) => (
                  <Fragment key={k}>
                    {i ? <span className="header-key-join">+</span> : null}
                    <kbd>{k}</kbd>
                  </Fragment>
                ))}
              </td>
              <td>{row.meaning}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Modal>
  );
}
