// A shot's own video: the assembled prompt, the model's allowed length, the shot's context as
// references, and the result written into the shot itself.
import { buildGenerationConfig, isGenerationCanceled, videoResultMetadata } from '../canvas/generation_helpers';
import type { CanvasNode, NodeMetadata } from '../canvas/types';
import { maxReferences, modelLimits } from '../generation/model_config';
import { buildNodeGenerationContext, hydrateNodeGenerationContext } from '../generation/node_context';
import type { NodeRunDeps, ProviderConfig } from '../editor/node_run';
import { assembleShotPrompt, normaliseDuration } from './shot_prompt';

export const SHOT_FAILED = '生成失败';
export const tooManyShotReferences = (total: number, limit: number) =>
  `参考图共 ${total} 张超过当前视频模型上限 ${limit} 张,已保留前 ${limit} 张,丢弃 ${total - limit} 张`;

const messageOf = (err: unknown) => (err instanceof Error ? err.message : typeof err === 'string' ? err : '');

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
    const seconds = normaliseDuration(shot.metadata?.shotDuration, limits);
    const prompt = assembleShotPrompt(shot, deps.nodes(), deps.connections(), extra);
    const params = { ...config, videoSeconds: String(seconds) } as unknown as ProviderConfig;
    const controller = deps.registry.register(nodeId, nodeId);
    const write = (f: (n: CanvasNode) => CanvasNode) => {
      if (!controller.signal.aborted) deps.setNodes((list) => list.map((n) => (n.id === nodeId ? f(n) : n)));
    };
    deps.setRunningNode(nodeId);
    write((n) => patched(n, { shotDuration: seconds, status: 'loading' }, ['errorDetails']));
    try {
      const context = await hydrate(buildNodeGenerationContext(nodeId, deps.nodes(), deps.connections(), prompt));
      let images = context.referenceImages;
      const limit = maxReferences(ai, config.model);
      if (limit !== undefined && images.length > limit) {
        deps.messages.warning(tooManyShotReferences(images.length, limit));
        images = images.slice(0, limit);
      }
      const result = await deps.providers.runVideoGeneration(
        params,
        context.prompt.trim(),
        images,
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
      const message = messageOf(err) || SHOT_FAILED;
      deps.messages.error(message);
      write((n) => patched(n, { status: 'error', errorDetails: message }));
    } finally {
      deps.registry.release(nodeId, controller);
      deps.clearRunningNode(nodeId);
    }
  };
}
