// Media leaving the canvas: a node's file saved to disk, its content kept in the user's assets,
// its prompt copied.
import { audioExtension, imageExtension } from '../../canvas/generation_helpers';
import { NodeType, type CanvasNode } from '../../canvas/types';
import { sourceBlob } from '../../image_tools/raster';
import { dataUrlBytes } from '../../storage/helpers';
import { fileNameOf } from '../../storage/safe_file_name';
import { messageOr, text } from '../../util/read';
import { ASSET_SAVED, mediaWrites, SAVE_FAILED, type MediaDeps } from './media_common';

export function downloadName(n: CanvasNode): string {
  const m = n.metadata ?? {};
  const ext =
    n.type === NodeType.Video
      ? 'mp4'
      : n.type === NodeType.Audio
        ? audioExtension(text(m.mimeType))
        : imageExtension(text(m.content));
  return fileNameOf(`canvas-${n.type}-${n.id}`, ext);
}

export function createFileActions(deps: MediaDeps) {
  const { find } = mediaWrites(deps);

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
      deps.messages.error(messageOr(err, SAVE_FAILED));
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
      deps.messages.error(messageOr(err, SAVE_FAILED));
    }
  }

  async function copyPrompt(nodeId: string) {
    const p = text(find(nodeId)?.metadata?.prompt).trim();
    if (!p) return deps.messages.warning('暂无可复制的提示词');
    await deps.copyText(p);
    deps.messages.success('提示词已复制');
  }

  return { download, saveAsset, copyPrompt };
}
