// Nodes that follow from a node's media: videos merged into one, the next shot from a video's
// last frame, and a prompt reverse-read from a picture.
import { api, fileRefToUrl, lastFrameUrl } from '../../api/client';
import { bearerHeader } from '../../api/session';
import { imageResultMetadata, videoResultMetadata } from '../../canvas/generation_helpers';
import { mergeInputsOf } from '../../canvas/nodes/merge';
import { newNodeId } from '../../canvas/ids';
import { nodeDefaults } from '../../canvas/generation_helpers';
import { NodeType, type CanvasNode, type NodeMetadata } from '../../canvas/types';
import { DEFAULT_REFS } from '../../generation/model_config';
import { fitInto } from '../run_placement';
import { messageOr, text } from '../../util/read';
import {
  centredRightOf,
  connect,
  GAP,
  mediaWrites,
  MERGE_FAILED,
  MERGE_NOT_SYNCED,
  MERGE_TOO_FEW,
  MERGED_FILE,
  MERGED_TITLE,
  nodeCentredRightOf,
  REVERSE_EMPTY,
  REVERSE_INSTRUCTION,
  rightOf,
  TAIL_EMPTY,
  TAIL_FAILED,
  TAIL_NOT_SYNCED,
  type MediaDeps,
} from './media_common';

export function createDeriveActions(deps: MediaDeps) {
  const { find, patch, fail, append, imageNode } = mediaWrites(deps);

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
      const message = messageOr(err, MERGE_FAILED);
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
    const image = imageNode('上一镜尾帧', centredRightOf(video, di.width, di.height), di.width, di.height, {
      status: 'loading',
      tailframeSourceNodeId: video.id,
    });
    const c = deps.config();
    const config = nodeCentredRightOf(NodeType.Config, image, '下一镜配置', {
      generationMode: 'video',
      model: c.videoModel || DEFAULT_REFS.video,
      count: 1,
      vscene: 'i2v',
      composerContent: `@[node:${image.id}] 是上一镜的结尾画面,本镜从此帧继续。\n本镜内容:`,
    });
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
      const message = messageOr(err, TAIL_FAILED);
      deps.messages.error(message);
      fail(image.id, message);
    }
  }

  function reversePrompt(nodeId: string) {
    const img = find(nodeId);
    if (!img || img.type !== NodeType.Image || !img.metadata?.content) return deps.messages.warning(REVERSE_EMPTY);
    const textNode = nodeCentredRightOf(NodeType.Text, img, '反推提示词', {
      content: REVERSE_INSTRUCTION,
      prompt: REVERSE_INSTRUCTION,
      status: 'success',
      fontSize: 14,
    });
    const c = deps.config();
    const config = nodeCentredRightOf(NodeType.Config, textNode, '反推提示词配置', {
      generationMode: 'text',
      model: c.textModel || c.model || DEFAULT_REFS.text,
      count: 1,
      composerContent: `参考图片：@[node:${img.id}]\n任务说明：@[node:${textNode.id}]`,
    });
    append([textNode, config], [connect(img.id, config.id), connect(textNode.id, config.id)]);
    deps.select([config.id]);
    deps.openPanel(config.id);
    deps.closeContextMenu();
  }

  return { merge, tailFrame, reversePrompt };
}
