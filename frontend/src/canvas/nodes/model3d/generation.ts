// Generating a model: the node's inputs, the request, and reading a finished task.
import { api, rawFileUrl, type GenModelEntry } from '../../../api/client';
import { uploadImage } from '../../../storage/media';
import { NodeType, type CanvasNode, type Connection, type NodeMetadata } from '../../types';
import { meta } from '../read';
import { modelSource } from './source';
import { text as str } from '../../../util/read';

export const MAX_INPUT_IMAGES = 4;
export const MAX_DESCRIPTION = 1024;
export const NEED_MODEL_FOR_RIG = '绑定骨骼要先连一个 3D 模型(人物或动物)';
export const TOO_MANY_IMAGES = `最多连 ${MAX_INPUT_IMAGES} 张图(前、左、后、右)`;
export const NEED_DESCRIPTION = '写一段描述,或连上一张图片';
export const INPUT_WITHOUT_CONTENT = '有一个输入节点没有内容';
export const TASK_FAILED = '3D 模型生成失败';
export const NO_RESULT_FILE = '没有拿到生成的模型文件';
export const POLL_FAILED = '查询生成进度失败,请稍后重试';

export const isRigModel = (m: GenModelEntry | undefined) => !!m && (/rig/i.test(m.id) || m.mode === 'rig');

export interface Upstream {
  images: CanvasNode[];
  models: CanvasNode[];
}

// The nodes connected into this one, in connection order.
export function upstreamOf(nodeId: string, nodes: readonly CanvasNode[], connections: readonly Connection[]) {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const from = connections.filter((c) => c.toNodeId === nodeId).map((c) => byId.get(c.fromNodeId));
  const list = from.filter((n): n is CanvasNode => !!n);
  return {
    images: list.filter((n) => n.type === NodeType.Image && (str(meta(n).storageKey) || str(meta(n).content))),
    models: list.filter((n) => n.type === NodeType.Model3D && !!modelSource(n)),
  };
}

async function referenceOf(node: CanvasNode, projectId: string | null): Promise<string> {
  const m = meta(node);
  const key = str(m.storageKey);
  if (key.startsWith('file:')) return key;
  const content = str(m.content);
  if (!content) throw new Error(INPUT_WITHOUT_CONTENT);
  return (await uploadImage(content, { projectId })).storageKey;
}

// The metadata a started generation leaves on the node.
export async function startGeneration(
  model: GenModelEntry,
  description: string,
  up: Upstream,
  projectId: string | null,
  create: (body: Record<string, unknown>) => Promise<{ id: string }> = (b) => api.createGeneration(b),
): Promise<NodeMetadata> {
  let images: string[];
  if (isRigModel(model)) {
    if (!up.models.length) throw new Error(NEED_MODEL_FOR_RIG);
    const m = meta(up.models[0]);
    const key = str(m.storageKey);
    images = [key.startsWith('file:') ? key : str(m.content)];
  } else {
    if (up.images.length > MAX_INPUT_IMAGES) throw new Error(TOO_MANY_IMAGES);
    if (!up.images.length && !description.trim()) throw new Error(NEED_DESCRIPTION);
    images = await Promise.all(up.images.map((n) => referenceOf(n, projectId)));
  }
  const answer = await create({
    type: 'model3d',
    model: model.id,
    prompt: images.length ? '' : description.trim(),
    params: images.length ? { images } : {},
    project_id: projectId ?? undefined,
  });
  return { status: 'loading', model3dTaskId: answer.id, model: model.id, prompt: description, errorDetails: undefined };
}

// The model file a finished task names: "file:" + id, else a URL; null when none.
export function modelReference(result: unknown): string | null {
  if (!result || typeof result !== 'object') return null;
  const r = result as Record<string, unknown>;
  const first: unknown = Array.isArray(r.data) ? r.data[0] : undefined;
  if (first && typeof first === 'object') {
    const e = first as Record<string, unknown>;
    if (typeof e.file_id === 'string' && e.file_id) return `file:${e.file_id}`;
    if (typeof e.url === 'string' && e.url) return e.url;
  }
  if (typeof r.video_url === 'string' && r.video_url) return r.video_url;
  if (typeof r.url === 'string' && r.url) return r.url;
  return null;
}

// What a task record means for its node; null while it is still running or not listed.
export function taskOutcome(record: Record<string, unknown> | undefined): NodeMetadata | null {
  if (!record) return null;
  if (record.status === 'failed')
    return { status: 'error', errorDetails: str(record.error_msg) || TASK_FAILED, model3dTaskId: undefined };
  if (record.status !== 'success') return null;
  const ref = modelReference(record.result);
  if (!ref) return { status: 'error', errorDetails: NO_RESULT_FILE, model3dTaskId: undefined };
  const file = ref.startsWith('file:');
  return {
    status: 'success',
    content: file ? rawFileUrl(ref.slice(5)) : ref,
    storageKey: file ? ref : undefined,
    mimeType: 'model/gltf-binary',
    model3dFormat: 'glb',
    model3dTaskId: undefined,
    errorDetails: undefined,
  };
}

// Metadata merged with a patch; undefined values remove their field.
export function mergeMetadata(m: NodeMetadata | undefined, patch: NodeMetadata): NodeMetadata {
  const out: NodeMetadata = { ...m };
  for (const [k, v] of Object.entries(patch)) {
    if (v === undefined) delete out[k];
    else out[k] = v;
  }
  return out;
}
