// What every road of a node's run shares: its texts, the writes that honour its controller, and
// the provider calls wrapped for a run (one image stored, one video fitted).
import { errorText } from '../util/read';
import { createNode, isGenerationCanceled, type GenerationSettings } from '../canvas/generation_helpers';
import { buildGenerationConfig, type GenerationConfig } from '../generation/node_settings';
import { randomId } from '../canvas/ids';
import type { CanvasDocument, CanvasNode, Connection, GenerationMode, NodeMetadata } from '../canvas/types';
import type { AiConfig } from '../generation/model_config';
import type { GenerationContext } from '../generation/node_context';
import {
  effectiveGenerationParams,
  hasGenerationSpec,
  type ReferenceAudio,
  type ReferenceImage,
  type ReferenceVideo,
} from '../generation/node_inputs';
import type { ImageResult, NodeRunDeps, ProviderConfig } from '../generation/node_run_deps';
import type { ImageRecord } from '../storage/media';
import { fitInto, VIDEO_BOX, VIDEO_FIT, type Box } from './run_placement';
import { clearLiveText, showLiveText } from '../canvas/nodes';

export const RUN_FAILED = '生成失败';
export const PREPARE_FAILED = '准备参考素材失败';
export const PARTLY_FAILED = '部分图片生成失败';
export const NO_RETRY_PROMPT = '找不到提示词，无法重试';
export const REFERENCES_LOST = '参考图片已丢失，无法继续重试';
export const tooManyReferences = (total: number, limit: number) =>
  `参考图共 ${total} 张超过当前模型上限 ${limit} 张,已保留前 ${limit} 张,丢弃 ${total - limit} 张`;
export const REWRITE_PROMPT = (text: string, ask: string) =>
  `请根据要求修改以下文本。\n\n原文：\n${text}\n\n修改要求：\n${ask}`;

export const asProvider = (c: GenerationConfig) => c as unknown as ProviderConfig;

// The configuration read as the record helpers' settings.
export const settingsOf = (c: GenerationConfig) => c as unknown as GenerationSettings;

export function withMeta(node: CanvasNode, patch: NodeMetadata, drop: string[] = []): CanvasNode {
  const metadata: NodeMetadata = { ...node.metadata, ...patch };
  for (const k of drop) delete metadata[k];
  return { ...node, metadata };
}

export const loading = (n: CanvasNode, extra: NodeMetadata = {}, drop: string[] = []) =>
  withMeta(n, { status: 'loading', ...extra }, ['errorDetails', ...drop]);
export const failed = (n: CanvasNode, message: string) => withMeta(n, { status: 'error', errorDetails: message });

// One result that failed: its node shows why and the run's list keeps it. False when the run was
// stopped, so the caller ends quietly.
export function noteFailure(run: Run, id: string, err: unknown, errors: string[]): boolean {
  if (run.aborted || isGenerationCanceled(err)) return false;
  const message = errorText(err) || RUN_FAILED;
  errors.push(message);
  run.update(id, (n) => failed(n, message));
  return true;
}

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

export function newNode(type: string, box: Box, title: string, metadata: NodeMetadata): CanvasNode {
  const n = createNode(type, { x: 0, y: 0 }, metadata);
  return { ...n, title, position: { x: box.x, y: box.y }, width: box.width, height: box.height };
}

export const link = (from: string, to: string): Connection => ({ id: randomId(), fromNodeId: from, toNodeId: to });

export const VIDEO_FIELDS = (c: GenerationConfig) => ({
  model: c.model,
  size: c.size,
  seconds: c.videoSeconds,
  vquality: c.vquality,
  generateAudio: c.videoGenerateAudio,
  watermark: c.videoWatermark,
});

// The self-contained state of one run: its controller and the writes that honour it.
export class Run {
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

// How long a streaming answer rests before the document takes what has come.
export const STREAM_REST_MS = 600;

// An answer streaming into one node. Providers report the whole text so far on every piece (a
// long answer in one-character pieces makes hundreds of thousands of them); the node's view shows
// it at most once a frame, and the document, which every change of the canvas re-reads and saves,
// takes it only when the stream rests or ends.
export class TextStream {
  private latest = '';
  private written = '';
  private frame = 0;
  private rest: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly run: Run,
    private readonly id: string,
    // false: nothing of the answer is shown before it ends
    private readonly shown: boolean,
    private readonly write: (n: CanvasNode, text: string) => CanvasNode,
    private readonly restMs = STREAM_REST_MS,
  ) {}

  get text(): string {
    return this.latest;
  }

  take = (t: string): void => {
    // what arrives after a stop is no part of the node
    if (this.run.aborted) return;
    this.latest = t;
    if (!this.shown) return;
    this.frame ||= requestAnimationFrame(() => {
      this.frame = 0;
      if (!this.run.aborted) showLiveText(this.id, this.latest);
    });
    clearTimeout(this.rest);
    this.rest = setTimeout(() => this.settle(), this.restMs);
  };

  private settle(): void {
    this.rest = undefined;
    if (this.latest === this.written) return;
    this.written = this.latest;
    this.run.update(this.id, (n) => this.write(n, this.written));
  }

  // The answer ended (its final text written by the caller), failed or was stopped. What a stop
  // cut off stays on the node, as every stopped run keeps what it produced.
  end(): void {
    cancelAnimationFrame(this.frame);
    this.frame = 0;
    clearTimeout(this.rest);
    this.rest = undefined;
    if (this.shown && this.run.aborted && this.latest !== this.written) {
      const text = this.latest;
      this.written = text;
      this.run.deps.setNodes((list) => list.map((n) => (n.id === this.id ? this.write(n, text) : n)));
    }
    clearLiveText(this.id);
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

// Shown for a failed call, unless it was cancelled; the text shown is returned.
export function showFailure(deps: NodeRunDeps, err: unknown, fallback: string): string | undefined {
  if (isGenerationCanceled(err)) return undefined;
  const message = errorText(err) || fallback;
  deps.messages.error(message);
  return message;
}

async function storedImage(deps: NodeRunDeps, run: Run, images: ImageResult[]): Promise<ImageRecord> {
  const first = images[0];
  if (!first?.dataUrl) throw new Error(RUN_FAILED);
  if (run.aborted) throw new DOMException('stopped', 'AbortError');
  return deps.uploadImage(first.dataUrl);
}

export async function callImage(
  deps: NodeRunDeps,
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
  return storedImage(deps, run, images);
}

// A video generated and stored, with its size fitted into the video box; nothing once stopped.
export async function generateVideo(
  deps: NodeRunDeps,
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

// One started run of a node, as its modes read it.
export interface Job {
  run: Run;
  node: CanvasNode;
  config: GenerationConfig;
  context: GenerationContext;
  finalPrompt: string;
  prompt: string;
  rewrite: boolean;
}

// A result made here keeps the prompt that made it: the raw one on the node itself.
export const promptFor = (job: Job, targetId: string) => (targetId === job.node.id ? job.prompt : job.finalPrompt);

// Once a run has started, its source is selected alone with its panel open.
export function afterStart(deps: NodeRunDeps, source: CanvasNode) {
  deps.select([source.id]);
  deps.clearSelectedConnection();
  deps.openPanel(source.id);
}
