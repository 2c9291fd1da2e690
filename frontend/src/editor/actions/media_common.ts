// What the media commands share: their texts, what they are given, and the writes to the
// nodes they derive.
import {
  createNode,
  nodeDefaults,
  type GenerationSettings,
  type ReferenceImage,
} from '../../canvas/generation_helpers';
import { newNodeId, randomId } from '../../canvas/ids';
import { freeSpot } from '../../canvas/placement';
import { hiddenBatchChildren } from '../geometry';
import { NodeType, type CanvasNode, type Connection, type NodeMetadata } from '../../canvas/types';
import { type AiConfig } from '../../generation/model_config';
import type { ImageResultEntry } from '../../generation/providers/road';
import type { ImageRecord, MediaRecord } from '../../storage/media';

export const GAP = 96;
export const PIECE_GAP = 16;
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

export const aborted = (err: unknown) => err instanceof DOMException && err.name === 'AbortError';

export const rightOf = (n: CanvasNode) => ({ x: n.position.x + n.width + GAP, y: n.position.y });
// The centre of a node `width` wide whose left edge is GAP right of `n`, level with n's centre.
export const centreRightOf = (n: CanvasNode, width: number) => ({
  x: n.position.x + n.width + GAP + width / 2,
  y: n.position.y + n.height / 2,
});
// The top left corner of a box of that size so placed.
export const centredRightOf = (n: CanvasNode, width: number, height: number) => {
  const c = centreRightOf(n, width);
  return { x: c.x - width / 2, y: c.y - height / 2 };
};

// A new node of `type` at its default size, centred right of `n`: the follow-on chains (a text
// and its config, a last frame and its config) are built link by link with it.
export function nodeCentredRightOf(type: string, n: CanvasNode, title: string, metadata: NodeMetadata): CanvasNode {
  const made = createNode(type, centreRightOf(n, nodeDefaults(type).width), metadata);
  made.title = title;
  return made;
}
export const connect = (from: string, to: string): Connection => ({ id: randomId(), fromNodeId: from, toNodeId: to });

// The node writes every media command makes.
export function mediaWrites(deps: MediaDeps) {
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
  // The first free spot for a box of that size asked at `at`: results derived one after another
  // from one source stand beside it, not on top of each other.
  const freeAt = (at: { x: number; y: number }, width: number, height: number) => {
    const nodes = deps.nodes();
    return freeSpot({ ...at, width, height }, nodes, hiddenBatchChildren(nodes));
  };
  return { find, patch, fail, append, imageNode, freeAt };
}
