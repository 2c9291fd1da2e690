// One node asked to generate: its inputs and settings become provider calls, the nodes that
// receive the results are made or reused, and status, results and errors are written back.
// Every write goes through update functions of the latest lists, and once the run's controller
// is aborted (stop, or a newer run of the same target) nothing more is written.
import {
  audioResultMetadata,
  audioSettingsOf,
  buildImageGenerationRecord,
  createNode,
  findRetrySourceNode,
  generationReferenceUrls,
  getGenerationCount,
  imageResultMetadata,
  isGenerationCanceled,
  resolveMetadataReferences,
  sourceNodeReferenceImages,
  videoResultMetadata,
  type GenerationSettings,
} from '../canvas/generation_helpers';
import { buildGenerationConfig, type GenerationConfig } from '../generation/node_settings';
import { randomId } from '../canvas/ids';
import { nodeTypeDefinition } from '../canvas/node_types';
import {
  NodeType,
  type CanvasDocument,
  type CanvasNode,
  type Connection,
  type GenerationMode,
  type NodeMetadata,
} from '../canvas/types';
import { maxReferences, type AiConfig } from '../generation/model_config';
import {
  buildNodeGenerationContext,
  buildNodeResponseMessages,
  hydrateNodeGenerationContext,
  type ChatMessage,
  type GenerationContext,
} from '../generation/node_context';
import {
  effectiveGenerationParams,
  generationPromptOf,
  hasGenerationSpec,
  imageRecordOf,
  type ReferenceAudio,
  type ReferenceImage,
  type ReferenceVideo,
} from '../generation/node_inputs';
import type { ImageRecord, MediaRecord } from '../storage/media';
import {
  audioTargetBox,
  batchChildPositions,
  cut32,
  emptyDownstream,
  fitInto,
  IMAGE_BOX,
  imageRootBox,
  resizedAround,
  stackedBelow,
  textTargetBoxes,
  VIDEO_BOX,
  VIDEO_FIT,
  videoTargetBox,
  type Box,
} from './run_placement';
import { isRecord, text } from '../util/read';

export const RUN_FAILED = '生成失败';
export const PREPARE_FAILED = '准备参考素材失败';
export const PARTLY_FAILED = '部分图片生成失败';
export const NO_RETRY_PROMPT = '找不到提示词，无法重试';
export const REFERENCES_LOST = '参考图片已丢失，无法继续重试';
export const tooManyReferences = (total: number, limit: number) =>
  `参考图共 ${total} 张超过当前模型上限 ${limit} 张,已保留前 ${limit} 张,丢弃 ${total - limit} 张`;
export const REWRITE_PROMPT = (text: string, ask: string) =>
  `请根据要求修改以下文本。\n\n原文：\n${text}\n\n修改要求：\n${ask}`;

export interface ImageResult {
  id?: string;
  dataUrl: string;
}
export interface VideoResult {
  blob?: Blob;
  url?: string;
  mimeType?: string;
  notices?: string[];
}
interface Signalled {
  signal?: AbortSignal;
}
// The settings record providers read, keyed by field name.
export type ProviderConfig = GenerationConfig & Record<string, unknown>;
const asProvider = (c: GenerationConfig) => c as unknown as ProviderConfig;

// The provider entries a run calls; the platform, script and provider roads sit behind them.
export interface RunProviders {
  requestGeneration(config: ProviderConfig, prompt: string, opts?: Signalled): Promise<ImageResult[]>;
  requestEdit(
    config: ProviderConfig,
    prompt: string,
    references: ReferenceImage[],
    mask: null,
    opts?: Signalled,
  ): Promise<ImageResult[]>;
  requestImageQuestion(
    config: ProviderConfig,
    messages: ChatMessage[],
    onText: (text: string) => void,
    opts?: Signalled,
  ): Promise<string>;
  runVideoGeneration(
    config: ProviderConfig,
    prompt: string,
    images: ReferenceImage[],
    videos: ReferenceVideo[],
    audios: ReferenceAudio[],
    opts?: Signalled & { onNotice?: (text: string) => void },
  ): Promise<VideoResult>;
  storeVideoResult(result: VideoResult): Promise<MediaRecord>;
  synthesizeSpeech(config: ProviderConfig, text: string, opts?: Signalled): Promise<Blob>;
  storeAudioResult(bytes: Blob, format?: string, text?: string): Promise<MediaRecord>;
}

export interface RunMessages {
  info(text: string): void;
  warning(text: string): void;
  error(text: string): void;
  success(text: string): void;
}

export interface RunRegistry {
  register(target: string, origin: string, running?: string, controller?: AbortController): AbortController;
  release(target: string, controller: AbortController): void;
}

type ListUpdate<T> = (update: (list: T[]) => T[]) => void;

export interface NodeRunDeps {
  nodes(): CanvasNode[];
  connections(): Connection[];
  setNodes: ListUpdate<CanvasNode>;
  setConnections: ListUpdate<Connection>;
  select(ids: string[]): void;
  clearSelectedConnection(): void;
  openPanel(nodeId: string | null): void;
  setRunningNode(nodeId: string): void;
  // Clears the running node when it is still this one.
  clearRunningNode(nodeId: string): void;
  registry: RunRegistry;
  releaseWaits(nodeIds: string[]): void;
  messages: RunMessages;
  config(): AiConfig;
  isReady(config: AiConfig, model: string): boolean;
  openConfigDialog(promptContinue: boolean): void;
  generationDefaults(): CanvasDocument['generationDefaults'];
  providers: RunProviders;
  uploadImage(dataUrl: string): Promise<ImageRecord>;
  hydrate?: (context: GenerationContext) => Promise<GenerationContext>;
  // The storyboard's shot video; without it a shot is not run in video mode.
  runShotVideo?(nodeId: string, prompt: string): Promise<void>;
}

// The configuration read as the record helpers' settings.
const settingsOf = (c: GenerationConfig) => c as unknown as GenerationSettings;

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (isRecord(err) && typeof err.message === 'string') return err.message;
  return typeof err === 'string' ? err : '';
}

function withMeta(node: CanvasNode, patch: NodeMetadata, drop: string[] = []): CanvasNode {
  const metadata: NodeMetadata = { ...node.metadata, ...patch };
  for (const k of drop) delete metadata[k];
  return { ...node, metadata };
}

const loading = (n: CanvasNode, extra: NodeMetadata = {}, drop: string[] = []) =>
  withMeta(n, { status: 'loading', ...extra }, ['errorDetails', ...drop]);
const failed = (n: CanvasNode, message: string) => withMeta(n, { status: 'error', errorDetails: message });

// What a run overwrote on a node: each field's value before the run's first
// write to it (undefined: the field was absent), and the title.
interface Overwritten {
  metadata: Record<string, unknown>;
  title?: string;
}

function noteOverwritten(note: Overwritten, was: CanvasNode, now: CanvasNode): void {
  const before: Record<string, unknown> = was.metadata ?? {};
  const after: Record<string, unknown> = now.metadata ?? {};
  for (const k of new Set([...Object.keys(before), ...Object.keys(after)]))
    if (!(k in note.metadata) && before[k] !== after[k]) note.metadata[k] = before[k];
  if (note.title === undefined && was.title !== now.title) note.title = was.title;
}

function restored(n: CanvasNode, old: Overwritten): CanvasNode {
  const metadata: Record<string, unknown> = { ...n.metadata };
  for (const [k, v] of Object.entries(old.metadata)) {
    if (v === undefined) delete metadata[k];
    else metadata[k] = v;
  }
  return { ...n, metadata, ...(old.title === undefined ? {} : { title: old.title }) };
}

function newNode(type: string, box: Box, title: string, metadata: NodeMetadata): CanvasNode {
  const n = createNode(type, { x: 0, y: 0 }, metadata);
  return { ...n, title, position: { x: box.x, y: box.y }, width: box.width, height: box.height };
}

const link = (from: string, to: string): Connection => ({ id: randomId(), fromNodeId: from, toNodeId: to });

const VIDEO_FIELDS = (c: GenerationConfig) => ({
  model: c.model,
  size: c.size,
  seconds: c.videoSeconds,
  vquality: c.vquality,
  generateAudio: c.videoGenerateAudio,
  watermark: c.videoWatermark,
});

// The self-contained state of one run: its controller and the writes that honour it.
class Run {
  readonly results = new Set<string>();
  // What the run overwrote on each existing node, so a cancellation can put it back.
  private readonly before = new Map<string, Overwritten>();
  constructor(
    readonly deps: NodeRunDeps,
    readonly controller: AbortController,
  ) {}
  get aborted(): boolean {
    return this.controller.signal.aborted;
  }
  get signal(): AbortSignal {
    return this.controller.signal;
  }
  update(id: string, f: (n: CanvasNode) => CanvasNode): void {
    if (this.aborted) return;
    this.deps.setNodes((list) =>
      list.map((n) => {
        if (n.id !== id) return n;
        const next = f(n);
        const note = this.before.get(id) ?? { metadata: {} };
        noteOverwritten(note, n, next);
        this.before.set(id, note);
        return next;
      }),
    );
  }
  // A cancelled call is no failure: what the run left loading goes back to how it was, and a
  // node it made stays empty.
  settleCancelled(): void {
    if (this.aborted) return;
    this.deps.setNodes((list) =>
      list.map((n) => {
        if (n.metadata?.status !== 'loading') return n;
        const old = this.before.get(n.id);
        if (old) return restored(n, old);
        return this.results.has(n.id) ? withMeta(n, { status: 'idle' }) : n;
      }),
    );
  }
  add(nodes: CanvasNode[], connections: Connection[]): void {
    if (this.aborted) return;
    if (nodes.length) this.deps.setNodes((list) => [...list, ...nodes]);
    if (connections.length) this.deps.setConnections((list) => [...list, ...connections]);
  }
  // New result nodes are registered with the run's controller, so a stop reaches them too.
  target(id: string, origin: string): void {
    this.results.add(id);
    if (id !== origin) this.deps.registry.register(id, origin, origin, this.controller);
  }
  releaseAll(origin: string): void {
    for (const id of this.results) if (id !== origin) this.deps.registry.release(id, this.controller);
  }
}

// The settings a node's run goes with: its generation spec over the canvas defaults, else its own
// fields, over the configuration.
export function nodeRunConfig(
  config: AiConfig,
  node: CanvasNode,
  mode: GenerationMode,
  generationDefaults: CanvasDocument['generationDefaults'],
): GenerationConfig {
  const params = hasGenerationSpec(node) ? effectiveGenerationParams(node, { generationDefaults }) : undefined;
  return buildGenerationConfig(config, node, mode, params);
}

export function createNodeRun(deps: NodeRunDeps) {
  const hydrate = deps.hydrate ?? hydrateNodeGenerationContext;
  const find = (id: string) => deps.nodes().find((n) => n.id === id);
  const finishRunning = (id: string) => deps.clearRunningNode(id);

  const configFor = (node: CanvasNode, mode: GenerationMode) =>
    nodeRunConfig(deps.config(), node, mode, deps.generationDefaults());

  function showFailure(err: unknown, fallback: string): string | undefined {
    if (isGenerationCanceled(err)) return undefined;
    const message = messageOf(err) || fallback;
    deps.messages.error(message);
    return message;
  }

  async function storedImage(run: Run, images: ImageResult[]): Promise<ImageRecord> {
    const first = images[0];
    if (!first?.dataUrl) throw new Error(RUN_FAILED);
    if (run.aborted) throw new DOMException('stopped', 'AbortError');
    return deps.uploadImage(first.dataUrl);
  }

  async function callImage(
    run: Run,
    config: GenerationConfig,
    prompt: string,
    references: ReferenceImage[],
  ): Promise<ImageRecord> {
    const one = asProvider({ ...config, count: '1' });
    const opts = { signal: run.signal };
    const images = references.length
      ? await deps.providers.requestEdit(one, prompt, references, null, opts)
      : await deps.providers.requestGeneration(one, prompt, opts);
    return storedImage(run, images);
  }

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
      const upload = await callImage(run, config, trimmed, references);
      run.update(node.id, (n) =>
        withMeta(n, { ...imageResultMetadata(upload), prompt: trimmed, model: config.model, status: 'success' }),
      );
      if (closeOnSuccess && !run.aborted) deps.openPanel(null);
    } catch (err) {
      if (!run.aborted) {
        const message = showFailure(err, RUN_FAILED);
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
          const message = showFailure(err, PREPARE_FAILED);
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
      if (mode === 'image') await imageMode(job);
      else if (mode === 'video') await videoMode(job);
      else if (mode === 'audio') await audioMode(job);
      else await textMode(job);
    } catch (err) {
      if (run.aborted) return;
      const message = showFailure(err, RUN_FAILED);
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

  interface Job {
    run: Run;
    node: CanvasNode;
    config: GenerationConfig;
    context: GenerationContext;
    finalPrompt: string;
    prompt: string;
    rewrite: boolean;
  }

  // A result made here keeps the prompt that made it: the raw one on the node itself.
  const promptFor = (job: Job, targetId: string) => (targetId === job.node.id ? job.prompt : job.finalPrompt);

  function afterStart(source: CanvasNode) {
    deps.select([source.id]);
    deps.clearSelectedConnection();
    deps.openPanel(source.id);
  }

  async function imageMode(job: Job) {
    const { run, node, config, context, finalPrompt } = job;
    const count = getGenerationCount(config.count);
    let references: ReferenceImage[] =
      node.type === NodeType.Image && text(node.metadata?.content)
        ? sourceNodeReferenceImages(node)
        : context.referenceImages;
    const limit = maxReferences(deps.config(), config.model);
    if (limit !== undefined && limit < references.length) {
      deps.messages.warning(tooManyReferences(references.length, limit));
      references = references.slice(0, limit);
    }
    const record = buildImageGenerationRecord(
      references.length ? 'edit' : 'generation',
      settingsOf(config),
      count,
      references,
    );
    const pending: NodeMetadata = { ...record, status: 'loading' };
    const title = cut32(finalPrompt);
    const isConfig = node.type === NodeType.Config;
    const made: CanvasNode[] = [];
    const links: Connection[] = [];
    let targets: string[] = [];
    let root: string | undefined;

    const existing = isConfig ? emptyDownstream(node.id, NodeType.Image, deps.nodes(), deps.connections()) : [];
    if (existing.length) {
      const chosen = existing.slice(0, count);
      const last = chosen[chosen.length - 1];
      for (const t of chosen) {
        run.target(t.id, node.id);
        run.update(t.id, (n) => ({
          ...loading(n, { ...pending, prompt: finalPrompt }, ['autoPlaceholder']),
          title: title || n.title,
        }));
      }
      for (const at of stackedBelow(last, count - chosen.length)) {
        const n = newNode(NodeType.Image, { ...at, ...IMAGE_BOX }, title || last.title, {
          ...pending,
          prompt: finalPrompt,
        });
        made.push(n);
        links.push(link(node.id, n.id));
        run.target(n.id, node.id);
      }
      targets = [...chosen.map((t) => t.id), ...made.map((n) => n.id)];
    } else {
      const box = imageRootBox(node);
      const rootNode =
        node.type === NodeType.Image
          ? node
          : newNode(NodeType.Image, box, title || 'Generated Image', { status: 'loading' });
      root = rootNode.id;
      run.target(root, node.id);
      // The node itself takes the record with its result, so a stopped run leaves it as it was.
      const rootPatch: NodeMetadata = rootNode === node ? { prompt: job.prompt } : { ...pending, prompt: finalPrompt };
      if (count > 1) {
        const children = batchChildPositions(box, count).map((at) => {
          const meta: NodeMetadata = { ...pending, prompt: finalPrompt, batchRootId: rootNode.id };
          if (node.type === NodeType.Image && hasGenerationSpec(node)) meta.sourceNodeId = rootNode.id;
          return newNode(NodeType.Image, { ...at, ...IMAGE_BOX }, title || 'Generated Image', meta);
        });
        Object.assign(rootPatch, {
          isBatchRoot: true,
          batchChildIds: children.map((c) => c.id),
          batchUsesReferenceImages: references.length > 0,
          imageBatchExpanded: true,
        });
        for (const c of children) {
          made.push(c);
          links.push(link(rootNode.id, c.id));
          run.target(c.id, node.id);
        }
        targets = children.map((c) => c.id);
      } else targets = [root];
      if (rootNode === node) run.update(root, (n) => loading(n, rootPatch, ['primaryImageId']));
      else {
        made.unshift(loading(rootNode, rootPatch));
        links.unshift(link(node.id, rootNode.id));
      }
    }
    run.add(made, links);
    if (isConfig) run.update(node.id, (n) => loading(n, {}, ['runState']));
    else if (node.type !== NodeType.Image)
      run.update(node.id, (n) => ({
        ...n,
        type: NodeType.Text,
        title: cut32(job.prompt) || 'Prompt',
        width: 340,
        height: 240,
        metadata: {
          ...withMeta(n, {}, ['errorDetails']).metadata,
          content: job.prompt,
          prompt: job.prompt,
          status: 'success',
          fontSize: 14,
        },
      }));
    afterStart(node);

    const errors: string[] = [];
    let successes = 0;
    await Promise.all(
      targets.map(async (id) => {
        try {
          const upload = await callImage(run, config, finalPrompt, references);
          const size = fitInto(upload.width, upload.height, IMAGE_BOX);
          const result = { ...record, ...imageResultMetadata(upload) };
          successes += 1;
          run.update(id, (n) => withMeta(resizedAround(n, size), result));
          if (root && id !== root)
            run.update(root, (n) =>
              n.metadata?.primaryImageId ? n : withMeta(resizedAround(n, size), { ...result, primaryImageId: id }),
            );
          if (isConfig && successes === 1) run.update(node.id, (n) => withMeta(n, { status: 'success' }));
        } catch (err) {
          if (run.aborted || isGenerationCanceled(err)) return;
          const message = messageOf(err) || RUN_FAILED;
          errors.push(message);
          run.update(id, (n) => failed(n, message));
        }
      }),
    );
    if (run.aborted) {
      if (isConfig)
        deps.setNodes((list) =>
          list.map((n) => (n.id === node.id && n.metadata?.status === 'loading' ? withMeta(n, { status: 'idle' }) : n)),
        );
      return;
    }
    if (errors.length) deps.messages.error(successes ? PARTLY_FAILED : errors[0] || RUN_FAILED);
    // Only real failures count against a run with no success; cancelled targets are left.
    if (successes || errors.length) {
      const joined = [...new Set(errors)].join('；') || RUN_FAILED;
      if (isConfig || node.type === NodeType.Image)
        run.update(node.id, (n) =>
          successes ? withMeta(n, { status: 'success' }, ['errorDetails']) : failed(n, joined),
        );
      if (root && root !== node.id && !successes) run.update(root, (n) => failed(n, joined));
    }
    run.settleCancelled();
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

  // A video generated and stored, with its size fitted into the video box; nothing once stopped.
  async function generateVideo(
    run: Run,
    config: GenerationConfig,
    prompt: string,
    images: ReferenceImage[],
    videos: ReferenceVideo[],
    audios: ReferenceAudio[],
  ) {
    const result = await deps.providers.runVideoGeneration(asProvider(config), prompt, images, videos, audios, {
      signal: run.signal,
      onNotice: (t) => !run.aborted && deps.messages.warning(t),
    });
    if (run.aborted) return undefined;
    const stored = await deps.providers.storeVideoResult(result);
    const size = fitInto(stored.width ?? VIDEO_BOX.width, stored.height ?? VIDEO_BOX.height, {
      width: VIDEO_FIT,
      height: VIDEO_FIT,
    });
    return { stored, size };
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
    afterStart(job.node);
    const video = await generateVideo(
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
    afterStart(job.node);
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
    afterStart(node);

    const messages = buildNodeResponseMessages({ ...context, prompt: finalPrompt });
    const errors: string[] = [];
    let successes = 0;
    await Promise.all(
      targets.map(async (id) => {
        let streamed = '';
        const onText = (t: string) => {
          streamed = t;
          if (!isConfig) run.update(id, (n) => ({ ...withMeta(n, { content: t }), type: NodeType.Text }));
        };
        try {
          const answer = await deps.providers.requestImageQuestion(asProvider(config), messages, onText, {
            signal: run.signal,
          });
          const final = answer || streamed;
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
          if (run.aborted || isGenerationCanceled(err)) return;
          const message = messageOf(err) || RUN_FAILED;
          errors.push(message);
          run.update(id, (n) => failed(n, message));
        }
      }),
    );
    if (run.aborted) return;
    if (errors.length) deps.messages.error(errors[0]);
    if (isConfig && !successes && errors.length) run.update(node.id, (n) => failed(n, [...new Set(errors)].join('；')));
  }

  async function retryNodeGeneration(node: CanvasNode): Promise<void> {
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
    const isImage =
      current.type !== NodeType.Text && current.type !== NodeType.Video && current.type !== NodeType.Audio;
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
    } else config = { ...configFor(source, mode), count: '1' };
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
      const message = showFailure(err, PREPARE_FAILED);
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
        let streamed = '';
        const onText = (t: string) => {
          streamed = t;
          run.update(current.id, (n) => withMeta(n, { content: t }));
        };
        const answer = await deps.providers.requestImageQuestion(asProvider(config), messages, onText, {
          signal: run.signal,
        });
        run.update(current.id, (n) => withMeta(n, { content: answer || streamed, prompt, status: 'success' }));
      } else if (mode === 'video') {
        const fields = VIDEO_FIELDS(config);
        const video = await generateVideo(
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
        const upload = await callImage(run, config, prompt, references);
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
      const message = showFailure(err, RUN_FAILED);
      if (message) run.update(current.id, (n) => failed(n, message));
    } finally {
      deps.registry.release(current.id, run.controller);
      finishRunning(current.id);
    }
  }

  return { runNodeGeneration, retryNodeGeneration };
}
