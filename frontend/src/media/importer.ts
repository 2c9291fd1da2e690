// Which nodes files, drops, the clipboard and library files become, and where they go.
import { rawFileUrl } from '../api/client';
import {
  audioResultMetadata,
  createNode,
  imageResultMetadata,
  videoResultMetadata,
} from '../canvas/generation_helpers';
import { isModelFile } from '../canvas/nodes/model3d/format';
import { titleFromFileName } from '../canvas/nodes/model3d/upload';
import { nodeTypeDefaults } from '../canvas/node_types';
import { NodeType, type CanvasNode, type NodeMetadata, type Point } from '../canvas/types';
import { placeWithoutOverlap } from '../canvas/placement';
import type { ImageRecord, MediaRecord } from '../storage/media';
import {
  IMAGE_BOX,
  VIDEO_BOX,
  fittedSize,
  isAudioFile,
  isImageOrVideoFile,
  isMediaFile,
  libraryFileKind,
} from './file_kinds';

export const UPLOADING_MODEL = (name: string) => `正在上传 ${name}…`;
export const MODEL_UPLOAD_FAILED = '上传 3D 文件失败';
export const PASTED_IMAGE = '已从剪切板添加图片';
export const PASTED_TEXT = '已从剪切板添加文本';
export const CLIPBOARD_TEXT_TITLE = '剪切板文本';
export const CLIPBOARD_IMAGE_NAME = 'clipboard-image.png';
export const STEP = 40;
export const NOT_A_PICTURE = (name: string) => `「${name}」不是能打开的图片,没有添加`;

// A picture file whose bytes are no picture, refused before anything is stored.
export class NotAPicture extends Error {
  constructor(name: string) {
    super(NOT_A_PICTURE(name));
    this.name = 'NotAPicture';
  }
}

export interface ImportStore {
  uploadImage(input: Blob | string): Promise<ImageRecord>;
  uploadMedia(input: Blob, kind: 'video' | 'audio'): Promise<MediaRecord>;
  uploadModel(file: File): Promise<NodeMetadata>;
  probeImage(url: string): Promise<{ width: number; height: number }>;
  // whether a file's bytes decode as a picture; checked before anything is stored
  decodesAsPicture?(file: Blob): Promise<boolean>;
}

export interface ImportContext {
  // the drawable nodes as they are now; read again after every await
  nodes(): readonly CanvasNode[];
  hidden(): ReadonlySet<string>;
  setNodes(list: CanvasNode[]): void;
  select(ids: Iterable<string>): void;
  openPanel(nodeId: string): void;
  closeMenus(): void;
  viewCentre(): Point;
  toast: {
    success(text: string): void;
    error(text: string): void;
    // a toast that stays until the returned function is called
    loading(text: string): () => void;
  };
  store: ImportStore;
}

const firstChars = (s: string, n = 32) => [...s].slice(0, n).join('');
const offset = (p: Point, i: number): Point => ({ x: p.x + STEP * i, y: p.y + STEP * i });
const errorOf = (err: unknown) => (err instanceof Error && err.message ? err.message : '');

function sized(node: CanvasNode, centre: Point, size: { width: number; height: number }): CanvasNode {
  return { ...node, ...size, position: { x: centre.x - size.width / 2, y: centre.y - size.height / 2 } };
}

// A picture file whose bytes are no picture is refused in words before it is stored.
async function refusedPicture(ctx: ImportContext, file: File): Promise<boolean> {
  if (!ctx.store.decodesAsPicture || (await ctx.store.decodesAsPicture(file))) return false;
  ctx.toast.error(NOT_A_PICTURE(file.name));
  return true;
}

function add(ctx: ImportContext, node: CanvasNode, placed: boolean, panel: boolean): CanvasNode {
  const made = placed ? placeWithoutOverlap(node, ctx.nodes(), ctx.hidden()) : node;
  ctx.setNodes([...ctx.nodes(), made]);
  ctx.select([made.id]);
  if (panel) ctx.openPanel(made.id);
  return made;
}

// One image, video or audio file as a new node; null when it is none of these or cannot be stored.
export async function addMediaFile(
  ctx: ImportContext,
  file: File,
  centre: Point,
  placed: boolean,
): Promise<CanvasNode | null> {
  try {
    const type = file.type.toLowerCase();
    if (type.startsWith('image/')) {
      if (await refusedPicture(ctx, file)) return null;
      const rec = await ctx.store.uploadImage(file);
      const node = createNode(NodeType.Image, centre, imageResultMetadata(rec));
      const size = fittedSize(rec.width, rec.height, IMAGE_BOX);
      return add(ctx, { ...sized(node, centre, size), title: file.name }, placed, true);
    }
    if (type.startsWith('video/')) {
      const rec = await ctx.store.uploadMedia(file, 'video');
      const node = createNode(NodeType.Video, centre, videoResultMetadata(rec));
      const size = fittedSize(rec.width || 1280, rec.height || 720, VIDEO_BOX);
      return add(ctx, { ...sized(node, centre, size), title: file.name }, placed, true);
    }
    if (isAudioFile(file)) {
      const rec = await ctx.store.uploadMedia(file, 'audio');
      const node = createNode(NodeType.Audio, centre, audioResultMetadata(rec));
      return add(ctx, { ...node, title: file.name }, placed, false);
    }
  } catch {
    // a file that cannot be stored adds no node
  }
  return null;
}

export async function addModelFile(ctx: ImportContext, file: File, centre: Point): Promise<CanvasNode | null> {
  const done = ctx.toast.loading(UPLOADING_MODEL(file.name));
  try {
    const metadata = await ctx.store.uploadModel(file);
    const node = { ...createNode(NodeType.Model3D, centre, metadata), title: titleFromFileName(file.name) };
    return add(ctx, node, true, false);
  } catch (err) {
    ctx.toast.error(errorOf(err) || MODEL_UPLOAD_FAILED);
    return null;
  } finally {
    done();
  }
}

const BATCH_FIELDS = [
  'isBatchRoot',
  'batchRootId',
  'batchChildIds',
  'batchUsesReferenceImages',
  'generationType',
  'model',
  'size',
  'quality',
  'count',
  'references',
  'primaryImageId',
  'imageBatchExpanded',
] as const;

// The node keeps its id, place and connections and takes the file's media.
async function replaceMedia(ctx: ImportContext, nodeId: string, file: File): Promise<void> {
  let turn: ((n: CanvasNode) => CanvasNode) | null = null;
  try {
    if (isAudioFile(file) && !isImageOrVideoFile(file)) {
      const rec = await ctx.store.uploadMedia(file, 'audio');
      const d = nodeTypeDefaults(NodeType.Audio);
      turn = (n) => {
        const cx = n.position.x + n.width / 2;
        const cy = n.position.y + n.height / 2;
        const metadata: NodeMetadata = { ...n.metadata, ...audioResultMetadata(rec) };
        delete metadata.errorDetails;
        return {
          ...sized(n, { x: cx, y: cy }, { width: d.width, height: d.height }),
          type: NodeType.Audio,
          title: file.name,
          metadata,
        };
      };
    } else if (file.type.toLowerCase().startsWith('video/')) {
      const rec = await ctx.store.uploadMedia(file, 'video');
      turn = (n) => {
        const metadata: NodeMetadata = { ...n.metadata, ...videoResultMetadata(rec) };
        delete metadata.errorDetails;
        return { ...n, type: NodeType.Video, title: file.name, metadata };
      };
    } else {
      if (await refusedPicture(ctx, file)) return;
      const rec = await ctx.store.uploadImage(file);
      turn = (n) => {
        const metadata: NodeMetadata = { ...n.metadata, ...imageResultMetadata(rec), freeResize: false };
        delete metadata.errorDetails;
        for (const k of BATCH_FIELDS) delete metadata[k];
        return { ...n, type: NodeType.Image, title: file.name, metadata };
      };
    }
  } catch {
    return;
  }
  const apply = turn;
  if (!ctx.nodes().some((n) => n.id === nodeId)) return;
  ctx.setNodes(ctx.nodes().map((n) => (n.id === nodeId ? apply(n) : n)));
  ctx.select([nodeId]);
}

export interface PickTarget {
  nodeId?: string;
  point?: Point;
}

// Files chosen in the picker: 3D files around the view centre, media from the target's point.
export async function importPickedFiles(ctx: ImportContext, files: readonly File[], target: PickTarget) {
  const models = files.filter(isModelFile);
  const media = files.filter((f) => !isModelFile(f) && isMediaFile(f));
  const centre = ctx.viewCentre();
  const jobs: Promise<unknown>[] = models.map((f, i) => addModelFile(ctx, f, offset(centre, i)));
  if (media.length) {
    const base = target.point ?? centre;
    let rest = media;
    let shift = 0;
    if (target.nodeId) {
      await replaceMedia(ctx, target.nodeId, media[0]);
      rest = media.slice(1);
      shift = 1;
    }
    for (const [i, f] of rest.entries()) await addMediaFile(ctx, f, offset(base, i + shift), true);
  }
  await Promise.all(jobs);
}

// Dropped files lie 40 units apart from the drop point, over whatever is there.
export async function importDroppedFiles(ctx: ImportContext, files: readonly File[], point: Point) {
  const jobs: Promise<unknown>[] = [];
  files.filter(isModelFile).forEach((f, i) => jobs.push(addModelFile(ctx, f, offset(point, i))));
  const media = files.filter((f) => !isModelFile(f) && isMediaFile(f));
  for (const [i, f] of media.entries()) await addMediaFile(ctx, f, offset(point, i), false);
  await Promise.all(jobs);
}

export async function pasteImageFile(ctx: ImportContext, file: File): Promise<boolean> {
  const node = await addMediaFile(ctx, file, ctx.viewCentre(), true);
  if (node) ctx.toast.success(PASTED_IMAGE);
  return !!node;
}

export function pasteText(ctx: ImportContext, raw: string): CanvasNode | null {
  const text = raw.trim();
  if (!text) return null;
  const node = createNode(NodeType.Text, ctx.viewCentre(), { content: text, status: 'success' });
  const made = add(ctx, { ...node, title: firstChars(text) || CLIPBOARD_TEXT_TITLE }, true, false);
  ctx.closeMenus();
  ctx.openPanel(made.id);
  ctx.toast.success(PASTED_TEXT);
  return made;
}

export type InsertPayload =
  | { kind: 'text'; content: string; title?: string }
  | { kind: 'image'; dataUrl: string; storageKey?: string; title?: string }
  | { kind: 'video'; url: string; storageKey?: string; title?: string; width?: number; height?: number };

export async function insertPayload(ctx: ImportContext, p: InsertPayload): Promise<CanvasNode | null> {
  const centre = ctx.viewCentre();
  if (p.kind === 'text') {
    const node = createNode(NodeType.Text, centre, { content: p.content, status: 'success' });
    return add(ctx, { ...node, title: p.title || firstChars(p.content) || 'Assistant Text' }, true, false);
  }
  if (p.kind === 'video') {
    const d = nodeTypeDefaults(NodeType.Video);
    const width = p.width || d.width;
    const height = p.height || d.height;
    const node = createNode(NodeType.Video, centre, {
      content: p.url,
      storageKey: p.storageKey,
      status: 'success',
      naturalWidth: width,
      naturalHeight: height,
    });
    const made = sized(node, centre, fittedSize(width, height, VIDEO_BOX));
    return add(ctx, { ...made, title: p.title ?? '' }, true, false);
  }
  let rec: ImageRecord;
  try {
    rec = p.storageKey
      ? { url: p.dataUrl, storageKey: p.storageKey, width: 0, height: 0, bytes: 0, mimeType: '' }
      : await ctx.store.uploadImage(p.dataUrl);
    if (!rec.width || !rec.height) {
      const m = await ctx.store.probeImage(rec.url);
      rec = { ...rec, width: m.width, height: m.height };
    }
  } catch {
    return null;
  }
  const title = firstChars(p.title ?? '') || 'Generated Image';
  const node = createNode(NodeType.Image, centre, { ...imageResultMetadata(rec), prompt: title });
  const size = fittedSize(rec.width, rec.height, IMAGE_BOX);
  return add(ctx, { ...sized(node, centre, size), title }, true, true);
}

export interface PickedFile {
  fileId: string;
  name: string;
  mime: string;
  size?: number;
  requestUrl: string;
}

// Chosen library files: into the target node, or documents as text and media as new nodes.
export async function applyResourcePick(
  ctx: ImportContext,
  files: readonly PickedFile[],
  targetNodeId: string | null,
  textOf: (f: PickedFile) => Promise<string>,
) {
  if (targetNodeId) {
    const first = files.find((f) => {
      const k = libraryFileKind(f.name, f.mime);
      return k === 'image' || k === 'video';
    });
    if (!first || !ctx.nodes().some((n) => n.id === targetNodeId)) return;
    const type = libraryFileKind(first.name, first.mime) === 'video' ? NodeType.Video : NodeType.Image;
    ctx.setNodes(
      ctx.nodes().map((n) => {
        if (n.id !== targetNodeId) return n;
        const metadata: NodeMetadata = {
          ...n.metadata,
          content: rawFileUrl(first.fileId),
          storageKey: `file:${first.fileId}`,
          status: 'success',
        };
        for (const k of ['errorDetails', 'naturalWidth', 'naturalHeight']) delete metadata[k];
        return { ...n, type, title: first.name, metadata };
      }),
    );
    ctx.select([targetNodeId]);
    return;
  }
  for (const f of files) {
    const kind = libraryFileKind(f.name, f.mime);
    const storageKey = `file:${f.fileId}`;
    if (kind === 'image') await insertPayload(ctx, { kind, dataUrl: f.requestUrl, storageKey, title: f.name });
    else if (kind === 'video') await insertPayload(ctx, { kind, url: f.requestUrl, storageKey, title: f.name });
    else if (kind === 'document') {
      let text: string;
      try {
        text = await textOf(f);
      } catch {
        continue;
      }
      await insertPayload(ctx, { kind: 'text', content: text, title: f.name });
    }
  }
}
