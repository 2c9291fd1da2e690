// One node asked to generate: its inputs and settings become provider calls, the nodes that
// receive the results are made or reused, and status, results and errors are written back.
// Every write goes through update functions of the latest lists, and once the run's controller
// is aborted (stop, or a newer run of the same target) nothing more is written.
import { isRecord, text } from '../util/read';
import {
  audioResultMetadata,
  audioSettingsOf,
  generationReferenceUrls,
  getGenerationCount,
  imageResultMetadata,
  resizedAround,
  videoResultMetadata,
} from '../canvas/generation_helpers';
import { type GenerationConfig } from '../generation/node_settings';
import { nodeTypeDefinition } from '../canvas/node_types';
import { NodeType, type CanvasNode, type GenerationMode } from '../canvas/types';
import {
  buildNodeGenerationContext,
  buildNodeResponseMessages,
  hydrateNodeGenerationContext,
  type GenerationContext,
} from '../generation/node_context';
import { imageRecordOf, type ReferenceImage } from '../generation/node_inputs';
import type { NodeRunDeps } from '../generation/node_run_deps';
import { imageMode } from './image_run';
import { retryNodeGeneration } from './retry_run';
import { audioTargetBox, cut32, emptyDownstream, textTargetBoxes, videoTargetBox, type Box } from './run_placement';
import {
  afterStart,
  asProvider,
  callImage,
  failed,
  generateVideo,
  link,
  loading,
  noteFailure,
  newNode,
  nodeRunConfig,
  PREPARE_FAILED,
  promptFor,
  REWRITE_PROMPT,
  Run,
  RUN_FAILED,
  settingsOf,
  showFailure,
  TextStream,
  VIDEO_FIELDS,
  withMeta,
  type Job,
} from './run_state';

export function createNodeRun(deps: NodeRunDeps) {
  const hydrate = deps.hydrate ?? hydrateNodeGenerationContext;
  const find = (id: string) => deps.nodes().find((n) => n.id === id);
  const finishRunning = (id: string) => deps.clearRunningNode(id);

  const configFor = (node: CanvasNode, mode: GenerationMode) =>
    nodeRunConfig(deps.config(), node, mode, deps.generationDefaults());

  // The node's own image from the prompt alone or from its upstream pictures.
  async function selfImage(node: CanvasNode, config: GenerationConfig, prompt: string, closeOnSuccess: boolean) {
    const trimmed = prompt.trim();
    if (!trimmed) return;
    deps.setRunningNode(node.id);
    const run = new Run(deps, deps.registry.register(node.id, node.id));
    run.update(node.id, (n) => loading(n, { prompt: trimmed }));
    try {
      const byId = new Map(deps.nodes().map((n) => [n.id, n]));
      const references: ReferenceImage[] = [];
      for (const c of deps.connections()) {
        const from = c.toNodeId === node.id ? byId.get(c.fromNodeId) : undefined;
        const ref = from && from.type !== node.type ? imageRecordOf(from) : undefined;
        if (ref) references.push(ref);
      }
      const upload = await callImage(deps, run, config, trimmed, references);
      run.update(node.id, (n) =>
        withMeta(n, { ...imageResultMetadata(upload), prompt: trimmed, model: config.model, status: 'success' }),
      );
      if (closeOnSuccess && !run.aborted) deps.openPanel(null);
    } catch (err) {
      if (!run.aborted) {
        const message = showFailure(deps, err, RUN_FAILED);
        if (message) run.update(node.id, (n) => failed(n, message));
        else run.settleCancelled();
      }
    } finally {
      deps.registry.release(node.id, run.controller);
      finishRunning(node.id);
    }
  }

  async function runNodeGeneration(nodeId: string, mode: GenerationMode, prompt: string): Promise<void> {
    deps.releaseWaits([nodeId]);
    const node = find(nodeId);
    if (!node) return;
    const config = configFor(node, mode);
    if (!deps.isReady(config, config.model)) {
      deps.openConfigDialog(true);
      return;
    }
    const panel = nodeTypeDefinition(node.type)?.useBuiltinPanel as unknown;
    if (mode === 'image' && isRecord(panel) && panel.writeBackToSelf) {
      return selfImage(node, config, text(panel.promptPrefix) + prompt.trim(), true);
    }
    if (mode === 'image' && node.type === NodeType.Image && node.metadata?.refGenTarget) {
      return selfImage(node, config, prompt, false);
    }
    if (node.type === NodeType.Shot && mode === 'video') {
      await deps.runShotVideo?.(nodeId, prompt);
      return;
    }
    return generalRun(node, mode, prompt, config);
  }

  async function generalRun(node: CanvasNode, mode: GenerationMode, prompt: string, config: GenerationConfig) {
    deps.setRunningNode(node.id);
    const run = new Run(deps, deps.registry.register(node.id, node.id));
    const own = text(node.metadata?.content);
    const rewrite = mode === 'text' && node.type === NodeType.Text && own.trim() !== '';
    let touched = false;
    try {
      let context: GenerationContext;
      try {
        const asked = rewrite ? REWRITE_PROMPT(own, prompt) : prompt;
        context = await hydrate(buildNodeGenerationContext(node.id, deps.nodes(), deps.connections(), asked));
      } catch (err) {
        if (!run.aborted) {
          const message = showFailure(deps, err, PREPARE_FAILED);
          if (message) run.update(node.id, (n) => failed(n, message));
        }
        return;
      }
      const finalPrompt = context.prompt.trim();
      if (run.aborted || (!finalPrompt && (mode === 'text' || mode === 'audio'))) return;
      if (node.type !== NodeType.Image && !rewrite) {
        touched = true;
        const keepPrompt = node.type === NodeType.Config;
        run.update(node.id, (n) => loading(n, keepPrompt ? {} : { prompt }));
      }
      const job = { run, node, config, context, finalPrompt, prompt, rewrite };
      if (mode === 'image') await imageMode(deps, job);
      else if (mode === 'video') await videoMode(job);
      else if (mode === 'audio') await audioMode(job);
      else await textMode(job);
    } catch (err) {
      if (run.aborted) return;
      const message = showFailure(deps, err, RUN_FAILED);
      if (!message) {
        run.settleCancelled();
        return;
      }
      for (const id of run.results) run.update(id, (n) => failed(n, message));
      if (touched && !run.results.has(node.id)) run.update(node.id, (n) => failed(n, message));
    } finally {
      run.releaseAll(node.id);
      deps.registry.release(node.id, run.controller);
      finishRunning(node.id);
    }
  }

  // The video or audio node that receives the result: the node itself, a config node's empty
  // output, or a new node next to the source.
  function singleTarget(job: Job, type: string, box: () => Box, fallbackTitle: string): string {
    const { run, node } = job;
    if (node.type === type) {
      run.target(node.id, node.id);
      return node.id;
    }
    const out =
      node.type === NodeType.Config ? emptyDownstream(node.id, type, deps.nodes(), deps.connections())[0] : undefined;
    if (out) {
      run.target(out.id, node.id);
      return out.id;
    }
    const made = newNode(type, box(), cut32(job.finalPrompt) || fallbackTitle, { status: 'loading' });
    run.target(made.id, node.id);
    run.add([made], [link(node.id, made.id)]);
    return made.id;
  }

  function sourceDone(job: Job, target: string) {
    if (target !== job.node.id)
      job.run.update(job.node.id, (n) => withMeta(n, { status: 'success' }, ['errorDetails']));
  }

  async function videoMode(job: Job) {
    const { run, config, context } = job;
    const target = singleTarget(job, NodeType.Video, () => videoTargetBox(job.node, config.size), 'Generated Video');
    const fields = {
      ...VIDEO_FIELDS(config),
      references: generationReferenceUrls({
        referenceImages: context.referenceImages,
        referenceVideos: context.referenceVideos,
        referenceAudios: context.referenceAudios,
      }),
    };
    run.update(target, (n) => loading(n, { prompt: promptFor(job, target), ...fields }));
    sourceDone(job, target);
    afterStart(deps, job.node);
    const video = await generateVideo(
      deps,
      run,
      config,
      job.finalPrompt,
      context.referenceImages,
      context.referenceVideos,
      context.referenceAudios,
    );
    if (!video) return;
    run.update(target, (n) =>
      withMeta(resizedAround(n, video.size), { ...videoResultMetadata(video.stored), ...fields }),
    );
  }

  async function audioMode(job: Job) {
    const { run, config } = job;
    const target = singleTarget(job, NodeType.Audio, () => audioTargetBox(job.node), 'Generated Audio');
    const settings = audioSettingsOf(settingsOf(config));
    run.update(target, (n) => loading(n, { prompt: promptFor(job, target), ...settings }));
    sourceDone(job, target);
    afterStart(deps, job.node);
    const bytes = await deps.providers.synthesizeSpeech(asProvider(config), job.finalPrompt, { signal: run.signal });
    if (run.aborted) return;
    const stored = await deps.providers.storeAudioResult(bytes, config.audioFormat, job.finalPrompt);
    run.update(target, (n) =>
      withMeta(n, { ...audioResultMetadata(stored), prompt: promptFor(job, target), ...settings }),
    );
  }

  async function textMode(job: Job) {
    const { run, node, config, context, finalPrompt } = job;
    const isConfig = node.type === NodeType.Config;
    const count = isConfig ? getGenerationCount(config.count) : job.rewrite ? 1 : 0;
    const shown = job.rewrite ? job.prompt.trim() : finalPrompt;
    const fields = { model: config.model, reasoningEffort: config.reasoningEffort };
    let targets: string[] = [node.id];
    if (count > 0) {
      const made = textTargetBoxes(node, count).map((box) =>
        newNode(NodeType.Text, box, cut32(shown) || 'Generated Text', {
          status: 'loading',
          fontSize: 14,
          ...fields,
        }),
      );
      made.forEach((n) => run.target(n.id, node.id));
      run.add(
        made,
        made.map((n) => link(node.id, n.id)),
      );
      targets = made.map((n) => n.id);
      if (isConfig) run.update(node.id, (n) => loading(n));
    } else run.target(node.id, node.id);
    // The source stays selected as it was and no panel opens: the answer lands in its own nodes,
    // and a panel opened for it would be drawn for nothing while the text streams.

    const messages = buildNodeResponseMessages({ ...context, prompt: finalPrompt });
    const errors: string[] = [];
    let successes = 0;
    await Promise.all(
      targets.map(async (id) => {
        const stream = new TextStream(run, id, !isConfig, (n, t) => ({
          ...withMeta(n, { content: t }),
          type: NodeType.Text,
        }));
        try {
          const answer = await deps.providers.requestImageQuestion(asProvider(config), messages, stream.take, {
            signal: run.signal,
          });
          const final = answer || stream.text;
          successes += 1;
          if (id === node.id)
            run.update(id, (n) => ({
              ...withMeta(n, { content: final, ...fields, status: 'success' }, ['errorDetails']),
              type: NodeType.Text,
              title: cut32(job.prompt) || 'Generated Text',
            }));
          else run.update(id, (n) => ({ ...withMeta(n, { content: final, status: 'success' }), type: NodeType.Text }));
          if (isConfig && successes === 1) run.update(node.id, (n) => withMeta(n, { status: 'success' }));
        } catch (err) {
          if (!noteFailure(run, id, err, errors)) return;
        } finally {
          stream.end();
        }
      }),
    );
    if (run.aborted) return;
    if (errors.length) deps.messages.error(errors[0]);
    if (isConfig && !successes && errors.length) run.update(node.id, (n) => failed(n, [...new Set(errors)].join('；')));
  }

  return {
    runNodeGeneration,
    retryNodeGeneration: (node: CanvasNode) => retryNodeGeneration(deps, node),
  };
}
