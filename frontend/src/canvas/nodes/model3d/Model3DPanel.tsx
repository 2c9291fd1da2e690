// The model node's panel: preview, download, upload and generation.
import { App as AntApp, Button, Input, Modal, Select } from 'antd';
import { useRef, useState } from 'react';
import type { GenModelEntry } from '../../../api/client';
import { fileNameOf } from '../../../storage/safe_file_name';
import { saveBlobAs } from '../../../storage/save_blob';
import type { CanvasNode, NodeMetadata } from '../../types';
import { meta } from '../read';
import { MODEL3D_HEADER } from '../texts';
import { MODEL_ACCEPT } from './format';
import { MAX_DESCRIPTION, MAX_INPUT_IMAGES, isRigModel, startGeneration, type Upstream } from './generation';
import { ModelViewer } from './ModelViewer';
import { useModel3dList } from './models';
import { modelFormatOf, modelSource } from './source';
import { titleFromFileName, uploadModelFile } from './upload';
import { text as str } from '../../../util/read';

export const ENLARGE = '放大预览';
export const DOWNLOAD_MODEL = '下载模型文件';
export const UPLOAD_MODEL = '上传 3D 文件(GLB、GLTF、FBX、OBJ、STL)';
export const COLLAPSE = '收起';
export const DRAG_HINT = '拖动旋转,滚轮缩放';
export const NO_MODELS = '没有可用的 3D 模型';
export const CHOOSE_MODEL = '选择 3D 模型';
export const DESCRIPTION_PLACEHOLDER = '描述要生成的物体,例如:一只坐着的橘猫陶瓷摆件,写实风格';
export const GENERATING = '生成中…';
export const REGENERATE = '重新生成';
export const GENERATE = '生成 3D 模型';
export const STARTED = '已开始生成 3D 模型,通常需要 1~3 分钟';
export const SUBMIT_FAILED = '提交失败';
export const UPLOADED = '已上传';
export const UPLOAD_FAILED = '上传失败';

// The hint under the model choice.
export function inputHint(rig: boolean, up: Upstream): string {
  if (rig)
    return up.models.length
      ? '会给连进来的 3D 模型绑定骨骼(只支持人物和动物)'
      : '绑定骨骼:先把一个 3D 模型连到这张卡片';
  const n = up.images.length;
  if (n === 0) return '没连图片:按下面的描述生成;连上 1 张图是图生 3D,2~4 张图按前、左、后、右生成';
  if (n === 1) return '图生 3D:用连进来的 1 张图';
  if (n <= MAX_INPUT_IMAGES) return `多视图:用连进来的 ${n} 张图(按连线顺序:前、左、后、右)`;
  return `连了 ${n} 张图,最多 ${MAX_INPUT_IMAGES} 张`;
}

// The model the panel starts on: the node's own, else the first that does not rig.
export function chosenModel(list: readonly GenModelEntry[], id: string): GenModelEntry | undefined {
  return list.find((m) => m.id === id) ?? list.find((m) => !isRigModel(m)) ?? list[0];
}

export interface Model3DPanelProps {
  node: CanvasNode;
  upstream: Upstream;
  patchMetadata: (patch: NodeMetadata) => void;
  updateNode: (patch: Partial<CanvasNode>) => void;
  close: () => void;
  // The project uploads and generations land in, read when they start.
  projectId: () => string | null;
}

export function Model3DPanel({ node, upstream, patchMetadata, updateNode, close, projectId }: Model3DPanelProps) {
  const { message } = AntApp.useApp();
  const models = useModel3dList();
  const m = meta(node);
  const source = modelSource(node);
  const format = modelFormatOf(node, source);
  const [busy, setBusy] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [enlarged, setEnlarged] = useState(false);
  const [description, setDescription] = useState(str(m.prompt));
  const input = useRef<HTMLInputElement>(null);
  const generating = m.status === 'loading' && !!str(m.model3dTaskId);
  const model = chosenModel(models ?? [], str(m.model));
  const rig = isRigModel(model);
  const images = upstream.images.length;
  const canGenerate =
    !!model && (rig ? upstream.models.length > 0 : images <= MAX_INPUT_IMAGES && (images > 0 || !!description.trim()));

  const upload = async (file: File) => {
    setBusy(true);
    try {
      const metadata = await uploadModelFile(file, projectId());
      patchMetadata({ ...metadata, errorDetails: undefined });
      const title = str(node.title);
      if (!title || title === MODEL3D_HEADER) updateNode({ title: titleFromFileName(file.name) });
      void message.success(UPLOADED);
    } catch (err) {
      void message.error((err instanceof Error && err.message) || UPLOAD_FAILED);
    } finally {
      setBusy(false);
    }
  };

  const download = async () => {
    if (!source) return;
    let blob: Blob;
    try {
      const res = await fetch(source.url, { headers: source.headers });
      if (!res.ok) return;
      blob = await res.blob();
    } catch {
      return;
    }
    await saveBlobAs(blob, fileNameOf(str(node.title) || 'model', format || 'glb')).catch(() => undefined);
  };

  const generate = async () => {
    if (!model) return;
    setSubmitting(true);
    try {
      patchMetadata(await startGeneration(model, description, upstream, projectId()));
      void message.success(STARTED);
    } catch (err) {
      void message.error((err instanceof Error && err.message) || SUBMIT_FAILED);
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <div className="model3d-panel" data-model3d-panel={node.id} onPointerDown={(e) => e.stopPropagation()}>
      <div className="model3d-panel-head">
        <b>{MODEL3D_HEADER}</b>
        {source ? (
          <>
            <Button size="small" onClick={() => setEnlarged(true)} autoInsertSpace={false}>
              {ENLARGE}
            </Button>
            <Button size="small" onClick={() => void download()} autoInsertSpace={false}>
              {DOWNLOAD_MODEL}
            </Button>
          </>
        ) : null}
        <Button
          size="small"
          disabled={busy || generating}
          loading={busy}
          onClick={() => input.current?.click()}
          autoInsertSpace={false}
        >
          {UPLOAD_MODEL}
        </Button>
        <Button size="small" type="text" onClick={close} autoInsertSpace={false}>
          {COLLAPSE}
        </Button>
        <input
          ref={input}
          type="file"
          hidden
          accept={MODEL_ACCEPT}
          data-model3d-upload=""
          onChange={(e) => {
            const f = e.target.files?.[0];
            e.target.value = '';
            if (f) void upload(f);
          }}
        />
      </div>
      <Select
        style={{ width: '100%' }}
        value={model?.id}
        placeholder={models && !models.length ? NO_MODELS : CHOOSE_MODEL}
        options={(models ?? []).map((x) => ({ value: x.id, label: x.label || x.id }))}
        onChange={(v: string) => patchMetadata({ model: v })}
      />
      <div className="model3d-hint">{inputHint(rig, upstream)}</div>
      {!rig && images === 0 ? (
        <Input.TextArea
          autoSize={{ minRows: 2, maxRows: 6 }}
          maxLength={MAX_DESCRIPTION}
          placeholder={DESCRIPTION_PLACEHOLDER}
          value={description}
          onChange={(e) => setDescription(e.target.value)}
          onBlur={() => patchMetadata({ prompt: description })}
        />
      ) : null}
      {m.status === 'error' && str(m.errorDetails) ? <div className="model3d-error">{str(m.errorDetails)}</div> : null}
      <Button
        type="primary"
        block
        disabled={!canGenerate}
        loading={submitting || generating}
        onClick={() => void generate()}
        autoInsertSpace={false}
      >
        {generating ? GENERATING : source ? REGENERATE : GENERATE}
      </Button>
      <Modal
        open={enlarged}
        width={860}
        title={str(node.title) || MODEL3D_HEADER}
        footer={null}
        onCancel={() => setEnlarged(false)}
        destroyOnHidden
      >
        {source && enlarged ? (
          <div style={{ height: 560 }}>
            <ModelViewer
              url={source.url}
              headers={source.headers}
              format={format}
              autoRotate={false}
              interactive
              background="#1f1d2e"
            />
          </div>
        ) : null}
        <div className="model3d-hint">{DRAG_HINT}</div>
      </Modal>
    </div>
  );
}
