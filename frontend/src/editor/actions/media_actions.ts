// Commands that derive nodes or files from a node's media: here the image tools' results and
// masked edits, joined with the follow-on nodes (merge, last frame, reverse prompt) and the
// files (download, assets, prompt copy) into the one set the tool bar and menus call.
import {
  buildAngleLabel,
  buildAnglePrompt,
  buildImageGenerationRecord,
  imageResultMetadata,
  sourceNodeReferenceImages,
  type AngleSettings,
  type GenerationSettings,
  type ReferenceImage,
} from '../../canvas/generation_helpers';
import { buildGenerationConfig } from '../../generation/node_settings';
import { nodeDefaults } from '../../canvas/generation_helpers';
import { NodeType, type CanvasNode } from '../../canvas/types';
import { cropImage, splitImage, upscaleImage } from '../../image_tools/raster';
import type { CropRect, SplitSettings, UpscaleSettings } from '../../image_tools/raster_rules';
import { fitInto } from '../run_placement';
import { messageOr, text } from '../../util/read';
import { createDeriveActions } from './derive_actions';
import { createFileActions } from './media_files';
import {
  aborted,
  CROP_FAILED,
  MASK_FAILED,
  MASK_PREFIX,
  ANGLE_FAILED,
  mediaWrites,
  PIECE_GAP,
  rightOf,
  connect,
  SPLIT_FAILED,
  splitDone,
  UPSCALE_FAILED,
  type MediaDeps,
} from './media_common';

export function createMediaActions(deps: MediaDeps) {
  const { find, patch, fail, append, imageNode, freeAt } = mediaWrites(deps);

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
      const node = imageNode('Cropped Image', freeAt(rightOf(src), width, height), width, height, {
        ...imageResultMetadata(upload),
        prompt: src.metadata?.prompt,
      });
      append([node], [connect(src.id, node.id)]);
      deps.select([node.id]);
      deps.openPanel(node.id);
      return true;
    } catch (err) {
      deps.messages.error(messageOr(err, CROP_FAILED));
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
      // the grid lands whole on the first free spot beside the source
      const grid = freeAt(rightOf(src), columns * w + (columns - 1) * PIECE_GAP, rows * h + (rows - 1) * PIECE_GAP);
      const made: CanvasNode[] = [];
      for (const p of pieces) {
        const upload = await deps.uploadImage(p.blob);
        made.push(
          imageNode(
            `${src.title || '图片'} ${p.row + 1}-${p.column + 1}`,
            {
              x: grid.x + p.column * (w + PIECE_GAP),
              y: grid.y + p.row * (h + PIECE_GAP),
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
      deps.messages.error(messageOr(err, SPLIT_FAILED));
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
      const node = imageNode('Upscaled Image', freeAt(rightOf(src), size.width, size.height), size.width, size.height, {
        ...imageResultMetadata(upload),
        prompt: src.metadata?.prompt,
      });
      append([node], [connect(src.id, node.id)]);
      deps.select([node.id]);
      deps.openPanel(node.id);
    } catch (err) {
      deps.messages.error(messageOr(err, UPSCALE_FAILED));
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
    const at = freeAt(rightOf(src), job.box.width, job.box.height);
    const node = imageNode(job.title(prompt), at, job.box.width, job.box.height, {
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
      const message = messageOr(err, job.fallback);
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

  return { crop, split, upscale, maskEdit, angle, ...createDeriveActions(deps), ...createFileActions(deps) };
}

export type MediaActions = ReturnType<typeof createMediaActions>;
