// The settings dialog: default models and generation preferences, and moving the model
// configuration through a file.
import { messageOr } from '../util/read';
import { App as AntApp, Button, Input, InputNumber, Modal, Select } from 'antd';
import { useRef, useState } from 'react';
import { useAiConfigStore, type AiConfigState } from '../generation/ai_config_store';
import { AUDIO_FORMATS, normalizeSpeed, VOICES } from '../generation/audio_options';
import { ModelPicker } from '../generation/ModelPicker';
import type { AiConfig, Capability, WebdavConfig } from '../generation/model_config';
import { saveBlobAs } from '../storage/save_blob';
import {
  BAD_FILE,
  buildConfigFile,
  CONFIG_FILE_NAME,
  hasSecrets,
  MAX_FILE_BYTES,
  MIN_PASSPHRASE,
  normalisedImageCount,
  readConfigFile,
  SHORT_PASSPHRASE,
  unsealConfig,
  type ReadFile,
} from './config_file';

export const SETTINGS_TITLE = '配置与用户偏好';
export const SETTINGS_SUBTITLE = '渠道聚合、默认模型和同步偏好';
export const IMPORTED = '配置与用户偏好已导入';
export const READ_FAILED = '配置文件读取失败';
export const SAVED = '配置已保存';
export const SAVED_CONTINUE = '配置已保存，请继续刚才的请求';
export const PROTECT_TITLE = '保护导出的密钥';
export const PROTECT_TEXT =
  '配置里有 API 密钥或同步密码。设置口令后密钥加密写入文件，导入时输入同一口令即可恢复；不设口令则文件里不含密钥。';
export const UNLOCK_TITLE = '输入导出口令';
export const UNLOCK_TEXT = '这个配置文件里的密钥已加密，请输入导出时设置的口令。';

const PICKERS: { label: string; field: keyof AiConfig; capability: Capability }[] = [
  { label: '默认生图模型', field: 'imageModel', capability: 'image' },
  { label: '默认视频模型', field: 'videoModel', capability: 'video' },
  { label: '默认文本模型', field: 'textModel', capability: 'text' },
  { label: '默认音频模型', field: 'audioModel', capability: 'audio' },
];

export async function exportConfigFile(passphrase: string | null): Promise<boolean> {
  const { config, webdav } = useAiConfigStore.getState();
  const text = await buildConfigFile(config, webdav, passphrase);
  return saveBlobAs(new Blob([text], { type: 'application/json;charset=utf-8' }), CONFIG_FILE_NAME);
}

// Replaces the store's records; the persisted store moves secrets to the shell's secret store.
export function applyImported(records: { config: AiConfig; webdav: WebdavConfig }) {
  useAiConfigStore.setState({ config: records.config, webdav: records.webdav });
}

export function SettingsPanel({ showDone, onDone }: { showDone: boolean; onDone?: () => void }) {
  const { message } = AntApp.useApp();
  const config = useAiConfigStore((s) => s.config);
  const webdav = useAiConfigStore((s) => s.webdav);
  const update: AiConfigState['updateConfig'] = (key, value) => useAiConfigStore.getState().updateConfig(key, value);
  const input = useRef<HTMLInputElement | null>(null);
  const [protecting, setProtecting] = useState(false);
  const [passphrase, setPassphrase] = useState('');
  const [passError, setPassError] = useState('');
  const [pending, setPending] = useState<ReadFile | null>(null);
  const [unlock, setUnlock] = useState('');

  const startExport = () => {
    if (hasSecrets(config, webdav)) {
      setPassphrase('');
      setPassError('');
      setProtecting(true);
      return;
    }
    void exportConfigFile(null).catch((err: unknown) => void message.error(messageOr(err, READ_FAILED)));
  };
  const finishExport = (withKey: boolean) => {
    if (withKey && passphrase.length < MIN_PASSPHRASE) return setPassError(SHORT_PASSPHRASE);
    setProtecting(false);
    void exportConfigFile(withKey ? passphrase : null).catch(
      (err: unknown) => void message.error(messageOr(err, READ_FAILED)),
    );
  };

  const pick = async (file: File | undefined) => {
    if (input.current) input.current.value = '';
    if (!file) return;
    try {
      if (file.size > MAX_FILE_BYTES) throw new Error(BAD_FILE);
      const read = readConfigFile(await file.text());
      if (read.sealed) {
        setUnlock('');
        setPending(read);
        return;
      }
      applyImported(read);
      void message.success(IMPORTED);
    } catch (err) {
      void message.error(messageOr(err, READ_FAILED));
    }
  };
  const finishImport = async () => {
    const read = pending;
    if (!read) return;
    setPending(null);
    try {
      applyImported(await unsealConfig(read, unlock));
      void message.success(IMPORTED);
    } catch (err) {
      void message.error(messageOr(err, READ_FAILED));
    }
  };

  return (
    <div className="settings-panel" data-settings-panel>
      <div className="settings-header" style={{ display: 'flex', gap: 8, marginBottom: 16 }}>
        <Button onClick={() => input.current?.click()}>导入配置</Button>
        <Button onClick={startExport}>导出配置</Button>
        <input
          ref={input}
          type="file"
          accept="application/json,.json"
          hidden
          data-config-import
          onChange={(e) => void pick(e.target.files?.[0])}
        />
      </div>
      <h3>偏好设置</h3>
      <h4>默认模型</h4>
      {PICKERS.map((p) => (
        <label key={p.field} className="settings-row" style={{ display: 'block', marginBottom: 12 }}>
          <div>{p.label}</div>
          <ModelPicker
            config={config}
            value={typeof config[p.field] === 'string' ? (config[p.field] as string) : ''}
            capability={p.capability}
            fullWidth
            onChange={(v) => update(p.field, v as never)}
          />
        </label>
      ))}
      <h4>生成偏好</h4>
      <label className="settings-row" style={{ display: 'block', marginBottom: 12 }}>
        <div>画布默认生图张数</div>
        <Input
          type="number"
          min={1}
          max={15}
          aria-label="画布默认生图张数"
          value={config.canvasImageCountV2}
          onChange={(e) => update('canvasImageCountV2', e.target.value)}
          onBlur={(e) => update('canvasImageCountV2', normalisedImageCount(e.target.value))}
        />
        <div className="settings-hint">新建的画布生图节点和配置节点使用这个张数,单个节点仍可单独修改。</div>
      </label>
      <label className="settings-row" style={{ display: 'block', marginBottom: 12 }}>
        <div>默认音频声音</div>
        <Select
          style={{ width: '100%' }}
          value={config.audioVoice}
          options={VOICES}
          onChange={(v) => update('audioVoice', v)}
        />
      </label>
      <label className="settings-row" style={{ display: 'block', marginBottom: 12 }}>
        <div>默认音频格式</div>
        <Select
          style={{ width: '100%' }}
          value={config.audioFormat}
          options={AUDIO_FORMATS.map((f) => ({ value: f.value, label: f.label }))}
          onChange={(v) => update('audioFormat', v)}
        />
      </label>
      <label className="settings-row" style={{ display: 'block', marginBottom: 12 }}>
        <div>默认音频语速</div>
        <InputNumber
          min={0.25}
          max={4}
          step={0.05}
          style={{ width: '100%' }}
          value={Number(config.audioSpeed) || 1}
          onChange={(v) => update('audioSpeed', String(v ?? ''))}
          onBlur={() => update('audioSpeed', normalizeSpeed(useAiConfigStore.getState().config.audioSpeed))}
        />
      </label>
      <label className="settings-row" style={{ display: 'block', marginBottom: 12 }}>
        <div>默认音频指令</div>
        <Input.TextArea
          rows={2}
          value={config.audioInstructions}
          placeholder="例如:用自然、温暖的旁白语气朗读"
          onChange={(e) => update('audioInstructions', e.target.value)}
        />
      </label>
      <label className="settings-row" style={{ display: 'block', marginBottom: 12 }}>
        <div>系统提示词</div>
        <Input.TextArea
          rows={4}
          value={config.systemPrompt}
          placeholder="例如:你是一名电影级写实摄影的视觉导演"
          onChange={(e) => update('systemPrompt', e.target.value)}
        />
      </label>
      {showDone ? (
        <Button type="primary" onClick={onDone}>
          完成
        </Button>
      ) : null}
      <Modal
        open={protecting}
        title={PROTECT_TITLE}
        onCancel={() => setProtecting(false)}
        footer={[
          <Button key="cancel" onClick={() => setProtecting(false)}>
            取消
          </Button>,
          <Button key="plain" onClick={() => finishExport(false)}>
            不含密钥导出
          </Button>,
          <Button key="enc" type="primary" onClick={() => finishExport(true)}>
            加密导出
          </Button>,
        ]}
      >
        <p>{PROTECT_TEXT}</p>
        <Input.Password
          aria-label="导出口令"
          value={passphrase}
          onChange={(e) => {
            setPassphrase(e.target.value);
            setPassError('');
          }}
        />
        {passError ? <p role="alert">{passError}</p> : null}
      </Modal>
      <Modal
        open={!!pending}
        title={UNLOCK_TITLE}
        okText="导入"
        cancelText="取消"
        okButtonProps={{ autoInsertSpace: false }}
        cancelButtonProps={{ autoInsertSpace: false }}
        onCancel={() => setPending(null)}
        onOk={() => void finishImport()}
      >
        <p>{UNLOCK_TEXT}</p>
        <Input.Password aria-label="导入口令" value={unlock} onChange={(e) => setUnlock(e.target.value)} />
      </Modal>
    </div>
  );
}

// Whether some channel can take a request: a base URL, a key and a model.
export function hasUsableChannel(config: AiConfig): boolean {
  return config.channels.some((c) => !!c.baseUrl && !!c.apiKey && c.models.length > 0);
}

export function SettingsDialog() {
  const { message } = AntApp.useApp();
  const open = useAiConfigStore((s) => s.isConfigOpen);
  const close = () => useAiConfigStore.getState().setConfigDialogOpen(false);
  const done = () => {
    const s = useAiConfigStore.getState();
    close();
    if (!hasUsableChannel(s.config)) return;
    void message.success(s.shouldPromptContinue ? SAVED_CONTINUE : SAVED);
    s.clearPromptContinue();
  };
  return (
    <Modal
      open={open}
      title={
        <div>
          {SETTINGS_TITLE}
          <div style={{ fontSize: 12, fontWeight: 'normal', opacity: 0.65 }}>{SETTINGS_SUBTITLE}</div>
        </div>
      }
      width={980}
      centered
      footer={null}
      onCancel={close}
      styles={{ body: { maxHeight: '72vh', overflowY: 'auto' } }}
    >
      <SettingsPanel showDone onDone={done} />
    </Modal>
  );
}
