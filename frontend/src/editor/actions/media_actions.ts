// Commands that derive nodes or files from a node's media: the image tools' results, masked
// edits, merging videos, the next shot from a video's last frame, reverse prompting, downloads
// and saving to the user's assets.
import { api, fileRefToUrl, lastFrameUrl } from '../../api/client';
import { bearerHeader } from '../../api/session';
import {
  audioExtension,
  buildAngleLabel,
  buildAnglePrompt,
  buildImageGenerationRecord,
  createNode,
  imageExtension,
  imageResultMetadata,
  sourceNodeReferenceImages,
  videoResultMetadata,
  type AngleSettings,
  type GenerationSettings,
  type ReferenceImage,
} from '../../canvas/generation_helpers';
import { buildGenerationConfig } from '../../generation/node_settings';
import { mergeInputsOf } from '../../canvas/nodes/merge';
import { newNodeId, randomId } from '../../canvas/ids';
import { nodeDefaults } from '../../canvas/generation_helpers';
import { NodeType, type CanvasNode, type Connection, type NodeMetadata } from '../../canvas/types';
import { DEFAULT_REFS, type AiConfig } from '../../generation/model_config';
import type { ImageResultEntry } from '../../generation/providers/road';
import { cropImage, sourceBlob, splitImage, upscaleImage } from '../../image_tools/raster';
import type { CropRect, SplitSettings, UpscaleSettings } from '../../image_tools/raster_rules';
import type { ImageRecord, MediaRecord } from '../../storage/media';
import { dataUrlBytes } from '../../storage/helpers';
import { fitInto } from '../run_placement';
import { text } from '../../util/read';

export const GAP = 96;
const PIECE_GAP = 16;
export const CROP_FAILED = '裁剪失败';
export const SPLIT_FAILED = '切分失败';
export const UPSCALE_FAILED = '放大失败';
export const MASK_FAILED = '局部修改失败';
export const ANGLE_FAILED = '生成失败';
export const MERGE_FAILED = '合并失败';
export const TAIL_FAILED = '尾帧抽取失败';
export const SAVE_FAILED = '文件保存失败';
export const MERGE_TOO_FEW = '至少连入 2 个视频再合并';
export const MERGE_NOT_SYNCED = '有视频还没同步到资源库,稍候再试';
export const TAIL_EMPTY = '视频节点为空,无法取尾帧';
export const TAIL_NOT_SYNCED = '视频还没同步到资源库,稍候再试';
export const REVERSE_EMPTY = '图片节点为空，无法反推提示词';
export const ASSET_SAVED = '已加入我的资产';
export const MASK_PREFIX = '只修改蒙版透明区域，其他区域保持不变。';
export const MERGED_TITLE = '合并视频';
export const MERGED_FILE = '合并视频.mp4';
export const REVERSE_INSTRUCTION =
  '请根据参考图片反推一段适合 AI 生图的提示词。要求：\n' +
  '1. 只输出提示词正文，不要任何解释；\n' +
  '2. 涵盖主体、构图、风格、光线、色彩、材质、镜头和氛围；\n' +
  '3. 写成图像模型可以直接使用的完整提示词。';

export const splitDone = (n: number) => `已切分为 ${n} 个子节点`;

export interface MediaDeps {
  nodes(): CanvasNode[];
  connections(): Connection[];
  setNodes(update: (list: CanvasNode[]) => CanvasNode[]): void;
  setConnections(update: (list: Connection[]) => Connection[]): void;
  select(ids: string[]): void;
  openPanel(id: string): void;
  // clears the open panel and the selected connection
  closePanel(): void;
  closeContextMenu(): void;
  setRunningNode(id: string | null): void;
  register(target: string, origin: string, running: string): AbortController;
  release(target: string, controller: AbortController): void;
  messages: { success(t: string): void; warning(t: string): void; error(t: string): void };
  config(): AiConfig;
  isReady(config: AiConfig, model: string): boolean;
  openConfigDialog(): void;
  projectId(): string | undefined;
  uploadImage(blob: Blob | string): Promise<ImageRecord>;
  requestEdit(
    config: GenerationSettings,
    prompt: string,
    references: ReferenceImage[],
    mask: ReferenceImage | null,
    opts: { signal: AbortSignal },
  ): Promise<ImageResultEntry[]>;
  storeVideoResult(result: { url: string; mimeType: string }): Promise<MediaRecord>;
  fileIdForStorageKey(key: string): Promise<string | null>;
  mediaBlobFor(key: string, url: string): Promise<Blob>;
  saveBlobAs(blob: Blob, name: string): Promise<boolean>;
  addAsset(asset: Record<string, unknown>): Promise<unknown>;
  copyText(text: string): Promise<void>;
}

const messageOf = (err: unknown, fallback: string) =>
  (err instanceof Error && err.message) || (typeof err === 'string' && err) || fallback;
const aborted = (err: unknown) => err instanceof DOMException && err.name === 'AbortError';

export const rightOf = (n: CanvasNode) => ({ x: n.position.x + n.width + GAP, y: n.position.y });
const centredRightOf = (n: CanvasNode, h: number) => ({
  x: n.position.x + n.width + GAP,
  y: n.position.y + n.height / 2 - h / 2,
});
const connect = (from: string, to: string): Connection => ({ id: randomId(), fromNodeId: from, toNodeId: to });

// A file name from an id or title: no path or reserved characters, no leading dots or blanks,
// at most 100 characters before the extension.
export function safeFileName(stem: string, ext: string): string {
  let s = stem.replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, '_').replace(/^[.\s]+/, '');
  s = [...s].slice(0, 100).join('');
  return `${s || 'file'}.${ext}`;
}

export function downloadName(n: CanvasNode): string {
  const m = n.metadata ?? {};
  const ext =
    n.type === NodeType.Video
      ? 'mp4'
      : n.type === NodeType.Audio
        ? audioExtension(text(m.mimeType))
        : imageExtension(text(m.content));
  return safeFileName(`canvas-${n.type}-${n.id}`, ext);
}

export function createMediaActions(deps: MediaDeps) {
  const find = (id: string) => deps.nodes().find((n) => n.id === id);
  const patch = (id: string, change: (m: NodeMetadata) => NodeMetadata, extra: Partial<CanvasNode> = {}) =>
    deps.setNodes((list) =>
      list.map((n) => (n.id === id ? { ...n, ...extra, metadata: change({ ...n.metadata }) } : n)),
    );
  const fail = (id: string, message: string) => patch(id, (m) => ({ ...m, status: 'error', errorDetails: message }));
  const append = (made: CanvasNode[], links: Connection[]) => {
    deps.setNodes((list) => [...list, ...made]);
    if (links.length) deps.setConnections((list) => [...list, ...links]);
  };
  const imageNode = (title: string, at: { x: number; y: number }, w: number, h: number, metadata: NodeMetadata) => ({
    id: newNodeId(NodeType.Image),
    type: NodeType.Image,
    title,
    position: at,
    width: w,
    height: h,
    metadata,
  });

  async function crop(nodeId: string, rect: CropRect | null): Promise<boolean> {
    const src = find(nodeId);
    if (!src) return false;
    try {
      const out = await cropImage(
        { content: text(src.metadata?.content), storageKey: text(src.metadata?.storageKey) },
        rect,
      );
      const upload = await deps.uploadImage(out.blob);
      const width = Math.min(src.width, Math.max(220, out.width));
      const height = (width * out.height) / out.width;
      const node = imageNode('Cropped Image', rightOf(src), width, height, {
        ...imageResultMetadata(upload),
        prompt: src.metadata?.prompt,
      });
      append([node], [connect(src.id, node.id)]);
      deps.select([node.id]);
      deps.openPanel(node.id);
      return true;
    } catch (err) {
      deps.messages.error(messageOf(err, CROP_FAILED));
      return false;
    }
  }

  async function split(nodeId: string, settings: SplitSettings) {
    const src = find(nodeId);
    if (!src) return;
    try {
      const pieces = await splitImage(
        { content: text(src.metadata?.content), storageKey: text(src.metadata?.storageKey) },
        settings,
      );
      const columns = Math.max(1, ...pieces.map((p) => p.column + 1));
      const rows = Math.max(1, ...pieces.map((p) => p.row + 1));
      const w = src.width / columns;
      const h = src.height / rows;
      const made: CanvasNode[] = [];
      for (const p of pieces) {
        const upload = await deps.uploadImage(p.blob);
        made.push(
          imageNode(
            `${src.title || '图片'} ${p.row + 1}-${p.column + 1}`,
            {
              x: src.position.x + src.width + GAP + p.column * (w + PIECE_GAP),
              y: src.position.y + p.row * (h + PIECE_GAP),
            },
            w,
            h,
            { ...imageResultMetadata(upload), prompt: src.metadata?.prompt },
          ),
        );
      }
      append(
        made,
        made.map((n) => connect(src.id, n.id)),
      );
      deps.select(made.map((n) => n.id));
      deps.closePanel();
      deps.messages.success(splitDone(made.length));
    } catch (err) {
      deps.messages.error(messageOf(err, SPLIT_FAILED));
    }
  }

  async function upscale(nodeId: string, settings: UpscaleSettings) {
    const src = find(nodeId);
    if (!src) return;
    try {
      const out = await upscaleImage(
        { content: text(src.metadata?.content), storageKey: text(src.metadata?.storageKey) },
        settings,
      );
      const upload = await deps.uploadImage(out.blob);
      const size = fitInto(out.width, out.height, { width: 640, height: 640 });
      const node = imageNode('Upscaled Image', rightOf(src), size.width, size.height, {
        ...imageResultMetadata(upload),
        prompt: src.metadata?.prompt,
      });
      append([node], [connect(src.id, node.id)]);
      deps.select([node.id]);
      deps.openPanel(node.id);
    } catch (err) {
      deps.messages.error(messageOf(err, UPSCALE_FAILED));
    }
  }

  // An image edit call into a new node beside the source: the node shows the run, then its result
  // or the failure.
  async function editIntoNewNode(
    src: CanvasNode,
    job: {
      extra: Partial<GenerationSettings>;
      title: (prompt: string) => string;
      prompt: string;
      box: { width: number; height: number };
      mask: ReferenceImage | null;
      fallback: string;
      toast: boolean;
    },
  ) {
    const config = buildGenerationConfig(deps.config(), src, 'image', { ...src.metadata, count: '1', ...job.extra });
    if (!deps.isReady(deps.config(), text(config.model))) {
      deps.openConfigDialog();
      return;
    }
    const { prompt } = job;
    const references = sourceNodeReferenceImages(src);
    const settings = config as unknown as GenerationSettings;
    const record = buildImageGenerationRecord('edit', settings, 1, references);
    const node = imageNode(job.title(prompt), rightOf(src), job.box.width, job.box.height, {
      prompt,
      status: 'loading',
      ...record,
    });
    append([node], [connect(src.id, node.id)]);
    deps.select([node.id]);
    deps.openPanel(node.id);
    deps.setRunningNode(node.id);
    const controller = deps.register(node.id, src.id, node.id);
    try {
      const images = await deps.requestEdit(settings, prompt, references, job.mask, { signal: controller.signal });
      const first = images[0];
      if (!first?.dataUrl) throw new Error(job.fallback);
      if (controller.signal.aborted) return;
      const upload = await deps.uploadImage(first.dataUrl);
      const size = fitInto(upload.width, upload.height, job.box);
      patch(node.id, (m) => ({ ...m, ...imageResultMetadata(upload), prompt, ...record }), size);
    } catch (err) {
      if (controller.signal.aborted || aborted(err)) return;
      const message = messageOf(err, job.fallback);
      if (job.toast) deps.messages.error(message);
      fail(node.id, message);
    } finally {
      deps.release(node.id, controller);
      deps.setRunningNode(null);
    }
  }

  async function maskEdit(nodeId: string, userPrompt: string, maskDataUrl: string) {
    const src = find(nodeId);
    if (!src) return;
    const trimmed = userPrompt.trim();
    await editIntoNewNode(src, {
      extra: { size: text(src.metadata?.size) || 'auto' },
      title: () => [...trimmed].slice(0, 32).join('') || '局部编辑结果',
      prompt: MASK_PREFIX + trimmed,
      box: { width: src.width, height: src.height },
      mask: { id: `${src.id}-mask`, name: 'mask.png', type: 'image/png', dataUrl: maskDataUrl },
      fallback: MASK_FAILED,
      toast: true,
    });
  }

  // A new view of the picture from another camera, generated from the original.
  async function angle(nodeId: string, angleSettings: AngleSettings) {
    const src = find(nodeId);
    if (!src) return;
    const d = nodeDefaults(NodeType.Image);
    await editIntoNewNode(src, {
      extra: {},
      title: () => buildAngleLabel(angleSettings),
      prompt: buildAnglePrompt(angleSettings),
      box: { width: d.width, height: d.height },
      mask: null,
      fallback: ANGLE_FAILED,
      toast: false,
    });
  }

  // The merge list, as the card and the panel show it.
  function mergeInputs(node: CanvasNode): CanvasNode[] {
    const byId = new Map(deps.nodes().map((n) => [n.id, n]));
    return mergeInputsOf(node.id, deps.nodes(), deps.connections())
      .map((i) => byId.get(i.id))
      .filter((n): n is CanvasNode => !!n);
  }

  async function merge(nodeId: string) {
    const node = find(nodeId);
    if (!node) return;
    const inputs = mergeInputs(node);
    if (inputs.length < 2) return deps.messages.warning(MERGE_TOO_FEW);
    const ids: string[] = [];
    for (const v of inputs) {
      const id = await deps.fileIdForStorageKey(text(v.metadata?.storageKey)).catch(() => null);
      if (!id) return deps.messages.error(MERGE_NOT_SYNCED);
      ids.push(id);
    }
    let target = node.id;
    if (node.type === NodeType.Video) {
      patch(node.id, (m) => {
        const out = { ...m, status: 'loading' as const };
        delete out.errorDetails;
        return out;
      });
    } else {
      const d = nodeDefaults(NodeType.Video);
      const made: CanvasNode = {
        id: newNodeId(NodeType.Video),
        type: NodeType.Video,
        title: MERGED_TITLE,
        position: rightOf(node),
        width: d.width,
        height: d.height,
        metadata: { status: 'loading' },
      };
      target = made.id;
      append([made], [connect(node.id, made.id)]);
    }
    const controller = deps.register(target, node.id, node.id);
    try {
      const reply = (await api.concatVideos(ids, MERGED_FILE, undefined, deps.projectId())) as { file?: string };
      if (controller.signal.aborted) return;
      const stored = await deps.storeVideoResult({ url: fileRefToUrl(text(reply.file)), mimeType: 'video/mp4' });
      const size = fitInto(stored.width || 1280, stored.height || 720, { width: 420, height: 420 });
      patch(
        target,
        (m) => {
          const out: NodeMetadata = { ...m, ...videoResultMetadata(stored), status: 'success' };
          delete out.errorDetails;
          return out;
        },
        size,
      );
    } catch (err) {
      if (controller.signal.aborted) return;
      const message = messageOf(err, MERGE_FAILED);
      deps.messages.error(message);
      fail(target, message);
    } finally {
      deps.release(target, controller);
    }
  }

  async function tailFrame(nodeId: string) {
    const video = find(nodeId);
    if (!video || video.type !== NodeType.Video || !video.metadata?.content) return deps.messages.warning(TAIL_EMPTY);
    const fileId = await deps.fileIdForStorageKey(text(video.metadata.storageKey)).catch(() => null);
    if (!fileId) return deps.messages.error(TAIL_NOT_SYNCED);
    const di = nodeDefaults(NodeType.Image);
    const image = imageNode('上一镜尾帧', centredRightOf(video, di.height), di.width, di.height, {
      status: 'loading',
      tailframeSourceNodeId: video.id,
    });
    const dc = nodeDefaults(NodeType.Config);
    const c = deps.config();
    const config = createNode(
      NodeType.Config,
      { x: image.position.x + image.width + GAP + dc.width / 2, y: image.position.y + image.height / 2 },
      {
        generationMode: 'video',
        model: c.videoModel || DEFAULT_REFS.video,
        count: 1,
        vscene: 'i2v',
        composerContent: `@[node:${image.id}] 是上一镜的结尾画面,本镜从此帧继续。\n本镜内容:`,
      },
    );
    config.title = '下一镜配置';
    // the config node's one video output, as its placeholders are laid out
    const dv = nodeDefaults(NodeType.Video);
    const placeholder: CanvasNode = {
      id: newNodeId(NodeType.Video),
      type: NodeType.Video,
      title: '待生成视频',
      position: { x: config.position.x + config.width + GAP, y: config.position.y + config.height / 2 - dv.height / 2 },
      width: dv.width,
      height: dv.height,
      metadata: { autoPlaceholder: true },
    };
    append(
      [image, config, placeholder],
      [connect(video.id, image.id), connect(image.id, config.id), connect(config.id, placeholder.id)],
    );
    deps.select([config.id]);
    deps.closeContextMenu();
    try {
      const res = await fetch(lastFrameUrl(fileId), { headers: bearerHeader() });
      if (!res.ok) throw new Error(((await res.text().catch(() => '')) || TAIL_FAILED).trim());
      const upload = await deps.uploadImage(await res.blob());
      const size = fitInto(upload.width || 1280, upload.height || 720, { width: 640, height: 640 });
      patch(
        image.id,
        (m) => {
          const out: NodeMetadata = { ...m, ...imageResultMetadata(upload) };
          delete out.errorDetails;
          return out;
        },
        size,
      );
      deps.openPanel(config.id);
    } catch (err) {
      const message = messageOf(err, TAIL_FAILED);
      deps.messages.error(message);
      fail(image.id, message);
    }
  }

  function reversePrompt(nodeId: string) {
    const img = find(nodeId);
    if (!img || img.type !== NodeType.Image || !img.metadata?.content) return deps.messages.warning(REVERSE_EMPTY);
    const dt = nodeDefaults(NodeType.Text);
    const textNode = createNode(
      NodeType.Text,
      { x: img.position.x + img.width + GAP + dt.width / 2, y: img.position.y + img.height / 2 },
      { content: REVERSE_INSTRUCTION, prompt: REVERSE_INSTRUCTION, status: 'success', fontSize: 14 },
    );
    textNode.title = '反推提示词';
    const dc = nodeDefaults(NodeType.Config);
    const c = deps.config();
    const config = createNode(
      NodeType.Config,
      { x: textNode.position.x + textNode.width + GAP + dc.width / 2, y: textNode.position.y + textNode.height / 2 },
      {
        generationMode: 'text',
        model: c.textModel || c.model || DEFAULT_REFS.text,
        count: 1,
        composerContent: `参考图片：@[node:${img.id}]\n任务说明：@[node:${textNode.id}]`,
      },
    );
    config.title = '反推提示词配置';
    append([textNode, config], [connect(img.id, config.id), connect(textNode.id, config.id)]);
    deps.select([config.id]);
    deps.openPanel(config.id);
    deps.closeContextMenu();
  }

  async function download(nodeId: string) {
    const n = find(nodeId);
    if (!n?.metadata?.content) return;
    try {
      const m = n.metadata;
      const blob =
        n.type === NodeType.Image
          ? await sourceBlob({ content: text(m.content), storageKey: text(m.storageKey) })
          : await deps.mediaBlobFor(text(m.storageKey), text(m.content));
      await deps.saveBlobAs(blob, downloadName(n));
    } catch (err) {
      deps.messages.error(messageOf(err, SAVE_FAILED));
    }
  }

  async function saveAsset(nodeId: string) {
    const n = find(nodeId);
    if (!n) return;
    const m = n.metadata ?? {};
    const prompt = text(m.prompt);
    const title = (fallback: string) => [...prompt].slice(0, 24).join('') || fallback;
    let asset: Record<string, unknown>;
    if (n.type === NodeType.Text) {
      const content = text(m.content);
      if (!content.trim()) return deps.messages.error('没有可保存的文本');
      asset = {
        kind: 'text',
        title: title('画布文本'),
        coverUrl: '',
        tags: [],
        source: 'Canvas',
        data: { content },
        metadata: { source: 'canvas', nodeId: n.id },
      };
    } else if (n.type === NodeType.Video) {
      if (!m.content) return deps.messages.error('没有可保存的视频');
      asset = {
        kind: 'video',
        title: title('画布视频'),
        coverUrl: '',
        tags: [],
        source: 'Canvas',
        data: {
          url: m.content,
          storageKey: m.storageKey,
          width: n.width,
          height: n.height,
          bytes: typeof m.bytes === 'number' ? m.bytes : 0,
          mimeType: text(m.mimeType) || 'video/mp4',
        },
        metadata: { source: 'canvas', nodeId: n.id, prompt },
      };
    } else {
      const content = text(m.content);
      if (!content) return deps.messages.error('没有可保存的图片');
      asset = {
        kind: 'image',
        title: title('画布图片'),
        coverUrl: content,
        tags: [],
        source: 'Canvas',
        data: {
          dataUrl: m.storageKey ? '' : content,
          storageKey: m.storageKey,
          width: typeof m.naturalWidth === 'number' ? m.naturalWidth : n.width,
          height: typeof m.naturalHeight === 'number' ? m.naturalHeight : n.height,
          bytes: typeof m.bytes === 'number' ? m.bytes : dataUrlBytes(content),
          mimeType: text(m.mimeType) || 'image/png',
        },
        metadata: { source: 'canvas', nodeId: n.id, prompt },
      };
    }
    try {
      await deps.addAsset(asset);
      deps.messages.success(ASSET_SAVED);
    } catch (err) {
      deps.messages.error(messageOf(err, SAVE_FAILED));
    }
  }

  async function copyPrompt(nodeId: string) {
    const p = text(find(nodeId)?.metadata?.prompt).trim();
    if (!p) return deps.messages.warning('暂无可复制的提示词');
    await deps.copyText(p);
    deps.messages.success('提示词已复制');
  }

  return { crop, split, upscale, maskEdit, angle, merge, tailFrame, reversePrompt, download, saveAsset, copyPrompt };
}

export type MediaActions = ReturnType<typeof createMediaActions>;
