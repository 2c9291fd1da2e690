// A node's run again, from what its result recorded (the prompt, the model, the references) or
// else from its source node as it is now.
import {
  audioResultMetadata,
  audioSettingsOf,
  buildImageGenerationRecord,
  findRetrySourceNode,
  getGenerationCount,
  imageResultMetadata,
  resizedAround,
  resolveMetadataReferences,
  sourceNodeReferenceImages,
  videoResultMetadata,
} from '../canvas/generation_helpers';
import { type GenerationConfig } from '../generation/node_settings';
import { NodeType, type CanvasNode, type GenerationMode } from '../canvas/types';
import { text } from '../util/read';
import {
  buildNodeGenerationContext,
  buildNodeResponseMessages,
  hydrateNodeGenerationContext,
  type GenerationContext,
} from '../generation/node_context';
import { generationPromptOf, type ReferenceImage } from '../generation/node_inputs';
import type { NodeRunDeps } from '../generation/node_run_deps';
import { fitInto, IMAGE_BOX } from './run_placement';
import {
  asProvider,
  callImage,
  failed,
  generateVideo,
  loading,
  NO_RETRY_PROMPT,
  nodeRunConfig,
  PREPARE_FAILED,
  REFERENCES_LOST,
  Run,
  RUN_FAILED,
  settingsOf,
  TextStream,
  showFailure,
  VIDEO_FIELDS,
  withMeta,
} from './run_state';

export async function retryNodeGeneration(deps: NodeRunDeps, node: CanvasNode): Promise<void> {
  const hydrate = deps.hydrate ?? hydrateNodeGenerationContext;
  if (node.type === NodeType.Model3D) {
    deps.select([node.id]);
    deps.openPanel(node.id);
    return;
  }
  deps.releaseWaits([node.id]);
  const nodes = deps.nodes();
  const connections = deps.connections();
  const current = nodes.find((n) => n.id === node.id) ?? node;
  const source = findRetrySourceNode(current.id, nodes, connections) ?? current;
  const isImage = current.type !== NodeType.Text && current.type !== NodeType.Video && current.type !== NodeType.Audio;
  const mode: GenerationMode =
    current.type === NodeType.Text || current.type === NodeType.Video || current.type === NodeType.Audio
      ? current.type
      : 'image';
  const rootId = text(current.metadata?.batchRootId);
  const batchRoot = rootId ? nodes.find((n) => n.id === rootId) : undefined;
  const recorded: Record<string, unknown> = isImage
    ? { ...(batchRoot?.metadata ?? {}), ...current.metadata }
    : { ...current.metadata };
  const hasRecord = isImage && (recorded.generationType === 'generation' || recorded.generationType === 'edit');

  let config: GenerationConfig;
  if (hasRecord) {
    const ai = deps.config();
    config = { ...ai, count: '1' };
    config.model = text(recorded.model) || ai.imageModel || ai.model;
    for (const k of ['quality', 'size', 'background'] as const)
      if (typeof recorded[k] === 'string') config[k] = recorded[k];
  } else config = { ...nodeRunConfig(deps.config(), source, mode, deps.generationDefaults()), count: '1' };
  if (!deps.isReady(config, config.model)) {
    deps.openConfigDialog(true);
    return;
  }

  let context: GenerationContext | undefined;
  try {
    if (!hasRecord) {
      const sourcePrompt =
        generationPromptOf(source) || text(source.metadata?.composerContent) || generationPromptOf(current);
      context = await hydrate(buildNodeGenerationContext(source.id, nodes, connections, sourcePrompt));
    }
  } catch (err) {
    const message = showFailure(deps, err, PREPARE_FAILED);
    if (message) deps.setNodes((list) => list.map((n) => (n.id === current.id ? failed(n, message) : n)));
    return;
  }
  const prompt = (text(recorded.prompt) || context?.prompt || '').trim();
  if (!prompt) {
    deps.messages.warning(NO_RETRY_PROMPT);
    return;
  }

  let references: ReferenceImage[] = [];
  if (isImage) {
    const needsEdit = hasRecord ? recorded.generationType === 'edit' : !!context?.referenceImages.length;
    if (needsEdit) {
      const resolved = hasRecord ? await resolveMetadataReferences(recorded).catch(() => undefined) : undefined;
      references = resolved?.length
        ? resolved
        : context?.referenceImages.length
          ? context.referenceImages
          : sourceNodeReferenceImages(batchRoot ?? source);
      if (!references.length) {
        deps.messages.error(REFERENCES_LOST);
        deps.setNodes((list) => list.map((n) => (n.id === current.id ? failed(n, REFERENCES_LOST) : n)));
        return;
      }
    }
  } else if (context) references = context.referenceImages;

  deps.setRunningNode(current.id);
  const run = new Run(deps, deps.registry.register(current.id, source.id, current.id));
  run.update(current.id, (n) => loading(n));
  try {
    if (mode === 'text' && context) {
      const messages = buildNodeResponseMessages({ ...context, prompt });
      const stream = new TextStream(run, current.id, true, (n, t) => withMeta(n, { content: t }));
      try {
        const answer = await deps.providers.requestImageQuestion(asProvider(config), messages, stream.take, {
          signal: run.signal,
        });
        run.update(current.id, (n) => withMeta(n, { content: answer || stream.text, prompt, status: 'success' }));
      } finally {
        stream.end();
      }
    } else if (mode === 'video') {
      const fields = VIDEO_FIELDS(config);
      const video = await generateVideo(
        deps,
        run,
        config,
        prompt,
        references,
        context?.referenceVideos ?? [],
        context?.referenceAudios ?? [],
      );
      if (!video) return;
      run.update(current.id, (n) =>
        withMeta(resizedAround(n, video.size), { ...videoResultMetadata(video.stored), ...fields, prompt }),
      );
    } else if (mode === 'audio') {
      const settings = audioSettingsOf(settingsOf(config));
      const bytes = await deps.providers.synthesizeSpeech(asProvider(config), prompt, { signal: run.signal });
      if (run.aborted) return;
      const stored = await deps.providers.storeAudioResult(bytes, config.audioFormat, prompt);
      run.update(current.id, (n) => withMeta(n, { ...audioResultMetadata(stored), prompt, ...settings }));
    } else {
      const upload = await callImage(deps, run, config, prompt, references);
      const size = fitInto(upload.width, upload.height, IMAGE_BOX);
      const record = hasRecord
        ? {
            ...buildImageGenerationRecord(
              recorded.generationType as 'generation' | 'edit',
              settingsOf(config),
              getGenerationCount(recorded.count ?? 1),
              [],
            ),
            references: Array.isArray(recorded.references) ? recorded.references : [],
          }
        : buildImageGenerationRecord(references.length ? 'edit' : 'generation', settingsOf(config), 1, references);
      run.update(current.id, (n) =>
        withMeta(resizedAround(n, size), { ...imageResultMetadata(upload), prompt, ...record }),
      );
    }
  } catch (err) {
    if (run.aborted) return;
    const message = showFailure(deps, err, RUN_FAILED);
    if (message) run.update(current.id, (n) => failed(n, message));
  } finally {
    deps.registry.release(current.id, run.controller);
    deps.clearRunningNode(current.id);
  }
}
