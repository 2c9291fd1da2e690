// The config node's card: the mode, its inputs, the model and settings, and the run button.
import { LoadingOutlined } from '@ant-design/icons';
import { Button, Segmented } from 'antd';
import type { ReactNode, SyntheticEvent } from 'react';
import type { CanvasNode, GenerationMode, NodeMetadata } from '../../types';
import {
  COMPOSE_TEXT,
  CONFIG_HEADER,
  GENERATE_TEXT,
  MODE_CHOICES,
  STOP_TEXT,
  configModeOf,
  inputChips,
  isConfigRunnable,
  type InputSummary,
} from './config_card';

// The model picker and the mode's settings button; the editor draws them, the card places them.
// The model configuration is the editor's: the card only hands it on.
export interface ConfigControls<Config = unknown> {
  mode: GenerationMode;
  node: CanvasNode;
  config: Config;
  onPatch: (patch: NodeMetadata) => void;
}

export interface ConfigNodeCardProps<Config = unknown> {
  node: CanvasNode;
  isRunning: boolean;
  inputSummary: InputSummary;
  // the effective model configuration
  config: Config;
  onConfigChange: (nodeId: string, patch: NodeMetadata) => void;
  onGenerate: (nodeId: string) => void;
  onStop: (nodeId: string) => void;
  onComposerToggle: () => void;
  renderControls?(controls: ConfigControls<Config>): ReactNode;
}

// A press on the card's body selects and drags the node; its fields and choices keep theirs.
const stop = (e: SyntheticEvent) => e.stopPropagation();

export function ConfigNodeCard<Config>(props: ConfigNodeCardProps<Config>) {
  const { node, isRunning, inputSummary, config, onConfigChange } = props;
  const mode = configModeOf(node);
  const runnable = isConfigRunnable(node, inputSummary);
  const patch = (p: NodeMetadata) => onConfigChange(node.id, p);
  return (
    <div className="config-card" data-config-card={node.id} data-config-mode={mode}>
      <div className="config-card-header">{CONFIG_HEADER}</div>
      <div data-canvas-no-zoom="" onDoubleClick={stop}>
        <Segmented
          size="small"
          block
          value={mode}
          options={MODE_CHOICES.map((c) => ({ value: c.value, label: c.label }))}
          onChange={(v) => patch({ generationMode: v })}
        />
      </div>
      <div className="config-card-inputs">
        {inputChips(inputSummary).map((c) => (
          <span key={c.key} className="config-card-chip" data-input-chip={c.key}>
            {c.text}
          </span>
        ))}
        <Button size="small" autoInsertSpace={false} onClick={props.onComposerToggle}>
          {COMPOSE_TEXT}
        </Button>
      </div>
      <div className="config-card-controls" data-canvas-no-zoom="" onDoubleClick={stop}>
        {props.renderControls?.({ mode, node, config, onPatch: patch })}
      </div>
      {isRunning ? (
        <Button danger block icon={<LoadingOutlined />} autoInsertSpace={false} onClick={() => props.onStop(node.id)}>
          {STOP_TEXT}
        </Button>
      ) : (
        <Button
          type="primary"
          block
          disabled={!runnable}
          autoInsertSpace={false}
          onClick={() => props.onGenerate(node.id)}
        >
          {GENERATE_TEXT}
        </Button>
      )}
    </div>
  );
}
