// A shot's own video: the assembled prompt, the model's allowed length, the shot's context as
// references, and the result written into the shot itself.
import { isGenerationCanceled, videoResultMetadata, type ReferenceImage } from '../canvas/generation_helpers';
import { buildGenerationConfig } from '../generation/node_settings';
import { NodeType, type CanvasNode, type NodeMetadata } from '../canvas/types';
import { mediaUrl } from '../canvas/nodes/read';
import { maxReferences, modelLimits } from '../generation/model_config';
import { buildNodeGenerationContext, hydrateNodeGenerationContext } from '../generation/node_context';
import type { NodeRunDeps, ProviderConfig } from '../generation/node_run_deps';
import { assembleShotPrompt } from './shot_prompt';
import { upstreamNodes } from '../canvas/connection_rule';
import { chooseShotFrames, sceneOptions, shotVideoParams, type FrameImage } from './shot_params';
import { errorText, text as str } from '../util/read';

export const SHOT_FAILED = '生成失败';
export const tooManyShotReferences = (total: number, limit: number) =>
  `参考图共 ${total} 张超过当前视频模型上限 ${limit} 张,已保留前 ${limit} 张,丢弃 ${total - limit} 张`;

// A chosen frame as the one reference image the model starts (or ends) from.
function frameImage(shotId: string, which: 'first' | 'last', f: FrameImage): ReferenceImage {
  return {
    id: `${shotId}-${which}-frame`,
    name: `${which}-frame.png`,
    type: 'image/png',
    dataUrl: f.url,
    storageKey: f.storageKey,
  };
}

function patched(n: CanvasNode, patch: NodeMetadata, drop: string[] = []): CanvasNode {
  const metadata: NodeMetadata = { ...n.metadata, ...patch };
  for (const k of drop) delete metadata[k];
  return { ...n, metadata };
}

export function createShotRun(deps: NodeRunDeps) {
  const hydrate = deps.hydrate ?? hydrateNodeGenerationContext;
  return async function runShotVideo(nodeId: string, extra: string): Promise<void> {
    const shot = deps.nodes().find((n) => n.id === nodeId);
    if (!shot) return;
    const ai = deps.config();
    const config = buildGenerationConfig(ai, shot, 'video');
    const limits = modelLimits(ai, config.model);
    const params = shotVideoParams(config, shot.metadata ?? {}, limits) as unknown as Record<string, unknown>;
    const seconds = Number(params.videoSeconds);
    const prompt = assembleShotPrompt(shot, deps.nodes(), deps.connections(), extra);
    const connected: FrameImage[] = upstreamNodes(nodeId, deps.nodes(), deps.connections())
      .filter((n) => n.type === NodeType.Image && typeof n.metadata?.content === 'string' && n.metadata.content)
      .map((n) => ({ url: mediaUrl(n.metadata?.content), storageKey: str(n.metadata?.storageKey) || undefined }));
    const frames = chooseShotFrames({ ...shot.metadata, vscene: params.videoScene }, connected, limits);
    if (frames.note) deps.messages.warning(frames.note);
    if (frames.mode === 'flf2v') params.videoScene = 'flf2v';
    else if (params.videoScene === 'flf2v')
      params.videoScene = frames.mode === 'i2v' && sceneOptions(limits).includes('i2v') ? 'i2v' : 'auto';
    const controller = deps.registry.register(nodeId, nodeId);
    const write = (f: (n: CanvasNode) => CanvasNode) => {
      if (!controller.signal.aborted) deps.setNodes((list) => list.map((n) => (n.id === nodeId ? f(n) : n)));
    };
    deps.setRunningNode(nodeId);
    write((n) => patched(n, { shotDuration: seconds, status: 'loading' }, ['errorDetails']));
    try {
      const built = buildNodeGenerationContext(nodeId, deps.nodes(), deps.connections(), prompt);
      let images: ReferenceImage[] = built.referenceImages;
      if (frames.mode !== 'reference') {
        images = [frameImage(nodeId, 'first', frames.first!)];
        if (frames.mode === 'flf2v') images.push(frameImage(nodeId, 'last', frames.last!));
      } else {
        const limit = maxReferences(ai, config.model);
        if (limit !== undefined && images.length > limit) {
          deps.messages.warning(tooManyShotReferences(images.length, limit));
          images = images.slice(0, limit);
        }
      }
      const context = await hydrate({ ...built, referenceImages: images });
      const result = await deps.providers.runVideoGeneration(
        params as unknown as ProviderConfig,
        context.prompt.trim(),
        context.referenceImages,
        context.referenceVideos,
        context.referenceAudios,
        {
          signal: controller.signal,
          onNotice: (t) => !controller.signal.aborted && deps.messages.warning(t),
        },
      );
      if (controller.signal.aborted) return;
      const stored = await deps.providers.storeVideoResult(result);
      write((n) =>
        patched(n, {
          ...videoResultMetadata(stored),
          prompt,
          model: config.model,
          seconds: String(seconds),
          status: 'success',
        }),
      );
    } catch (err) {
      if (controller.signal.aborted || isGenerationCanceled(err)) return;
      const message = errorText(err) || SHOT_FAILED;
      deps.messages.error(message);
      write((n) => patched(n, { status: 'error', errorDetails: message }));
    } finally {
      deps.registry.release(nodeId, controller);
      deps.clearRunningNode(nodeId);
    }
  };
}
