// The step list loomhall runs in the background for a plan: one step per unit that runs, each
// carrying what the same unit would use when run inside the page.
import { NodeType, type CanvasNode, type Connection, type GenerationMode } from '../canvas/types';
import { findModel } from '../generation/model_config';
import { imageCount, sentImageSize } from '../generation/providers/image_size';
import {
  isPlatformCall,
  modelCall,
  withSystemPrompt,
  type ModelCall,
  type RequestConfig,
} from '../generation/providers/road';
import { seedIfLocked } from '../storage/helpers';
import { meta } from '../canvas/nodes/read';
import { isResourceNode, WorkflowGraph, type Plan, type UnitStates } from './plan';
import { readerOf, runSettingsOf, type RunEnv, type RunSettings } from './run_settings';
import { text } from '../util/read';

export const MERGED_VIDEO_NAME = '合并视频.mp4';
export const OFFLINE_TEXT_AUDIO = (title: string) => `无法离线运行「${title}」:文本和音频生成请用前台快跑`;
export const OFFLINE_NO_MODEL = (title: string) => `无法离线运行「${title}」:请先选择模型`;
export const OFFLINE_PLATFORM_ONLY = (title: string) => `无法离线运行「${title}」:只能使用平台模型`;

export type StepInput = { step: string; index: 0 } | { file: string };

export interface BackgroundStep {
  id: string;
  kind: 'generate' | 'tailframe' | 'concat';
  type?: GenerationMode;
  model?: string;
  prompt?: string;
  params?: Record<string, unknown>;
  inputs: StepInput[];
  name?: string;
  node_id: string;
}

export interface StepCallbacks {
  resolveFileRef(node: CanvasNode): Promise<string> | string;
  promptFor(node: CanvasNode): string;
}

// Refusals found before anything is sent or uploaded.
export class WorkflowRefusal extends Error {}

// loomhall generates images and videos only; text and audio stay with the run in the page.
const BACKGROUND_MODES = new Set<GenerationMode>(['image', 'video']);

interface Generate {
  run: RunSettings;
  // the call the page would make: bare model name, limits, system prompt
  call: ModelCall;
  params: Record<string, unknown>;
}

function checkGenerate(node: CanvasNode, env: RunEnv): Generate {
  const title = text(node.title) || node.id;
  const run = runSettingsOf(node, env);
  if (!BACKGROUND_MODES.has(run.mode)) throw new WorkflowRefusal(OFFLINE_TEXT_AUDIO(title));
  if (!run.model || !findModel(env.config, run.model)) throw new WorkflowRefusal(OFFLINE_NO_MODEL(title));
  const call = modelCall(run.settings as unknown as RequestConfig, run.model);
  if (!isPlatformCall(call)) throw new WorkflowRefusal(OFFLINE_PLATFORM_ONLY(title));
  try {
    return { run, call, params: stepParams(run, call) };
  } catch (err) {
    throw new WorkflowRefusal(`无法离线运行「${title}」:${(err as Error).message}`);
  }
}

const RATIOS: [string, number][] = [
  ['16:9', 16 / 9],
  ['9:16', 9 / 16],
  ['1:1', 1],
  ['4:3', 4 / 3],
  ['3:4', 3 / 4],
  ['3:2', 3 / 2],
  ['2:3', 2 / 3],
  ['21:9', 21 / 9],
];

// A ratio "a:b" as given; a pixel size WxH as the nearest listed ratio, the earlier on a tie.
export function aspectRatioOf(size: unknown): string | undefined {
  const s = text(size).trim();
  if (/^\d+(\.\d+)?:\d+(\.\d+)?$/.test(s)) return s;
  const m = /^(\d+(?:\.\d+)?)\s*[xX×]\s*(\d+(?:\.\d+)?)$/.exec(s);
  if (!m) return undefined;
  const w = Number(m[1]);
  const h = Number(m[2]);
  if (!(w > 0 && h > 0)) return undefined;
  let best = RATIOS[0];
  for (const r of RATIOS) if (Math.abs(w / h - r[1]) < Math.abs(w / h - best[1])) best = r;
  return best[0];
}

// Seed and negative prompt as the platform roads send them, unless the model takes none.
function seedAndNegative(out: Record<string, unknown>, run: RunSettings, limits: Record<string, unknown>): void {
  const seed = seedIfLocked(run.settings);
  if (seed !== undefined && !limits.no_seed) out.seed = seed;
  const negative = text(run.settings.negativePrompt).trim();
  if (negative && !limits.no_negative_prompt) out.negative_prompt = negative;
}

// Image parameters as the page's platform road sends them (one step asks for all n images);
// video ones by the step rules.
function stepParams(run: RunSettings, call: ModelCall): Record<string, unknown> {
  const s = run.settings;
  const out: Record<string, unknown> = {};
  if (run.mode === 'image') {
    out.n = imageCount(s.count);
    // a refused size fails the step, where the settings panel shows no size
    const size = sentImageSize(s.quality, s.size, call.limits.min_px).sent;
    if (size) out.size = size;
    if (text(s.background).trim().toLowerCase() === 'transparent') out.background = 'transparent';
    seedAndNegative(out, run, call.limits);
    return out;
  }
  const seconds = s.videoSeconds;
  out.seconds = seconds === undefined || seconds === null || seconds === '' ? '6' : String(seconds);
  const scene = text(s.videoScene);
  if (scene && scene !== 'auto') out.mode = scene;
  const ratio = aspectRatioOf(s.size);
  if (ratio) out.aspect_ratio = ratio;
  seedAndNegative(out, run, call.limits);
  return out;
}

export async function buildBackgroundSteps(
  plan: Plan,
  states: UnitStates,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  callbacks: StepCallbacks,
  env: RunEnv,
): Promise<BackgroundStep[]> {
  const g = new WorkflowGraph(nodes, connections, readerOf(env));
  const units = new Map(plan.units.map((u) => [u.id, u]));
  const running = plan.order.map((id) => units.get(id)!).filter((u) => u && states[u.id] !== 'skipped');
  const willRun = new Set(running.map((u) => u.id));

  // Every generate step is checked before the first upload.
  const generates = new Map<string, Generate>();
  for (const u of running) {
    const node = g.byId.get(u.nodeId);
    if (node && (u.kind === 'config' || u.kind === 'exec')) generates.set(u.id, checkGenerate(node, env));
  }

  const inputOf = async (n: CanvasNode): Promise<StepInput | undefined> => {
    const p = g.producer(n);
    if (p && willRun.has(p)) return { step: p, index: 0 };
    // an empty node that nothing running fills has nothing to give
    const m = meta(n);
    if (!text(m.storageKey) && !text(m.content)) return undefined;
    return { file: await callbacks.resolveFileRef(n) };
  };
  const inputsOf = async (list: readonly CanvasNode[]): Promise<StepInput[]> => {
    const out: StepInput[] = [];
    const seen = new Set<string>();
    for (const n of list) {
      if (seen.has(n.id)) continue;
      seen.add(n.id);
      const input = await inputOf(n);
      if (input) out.push(input);
    }
    return out;
  };

  const steps: BackgroundStep[] = [];
  for (const u of running) {
    const node = g.byId.get(u.nodeId);
    if (!node) continue;
    if (u.kind === 'tailframe') {
      const source = g.byId.get(text(meta(node).tailframeSourceNodeId));
      steps.push({ id: u.id, kind: 'tailframe', inputs: source ? await inputsOf([source]) : [], node_id: node.id });
      continue;
    }
    if (u.kind === 'merge') {
      const videos = g.upstream(node.id).filter((n) => n.type === NodeType.Video);
      const order = Array.isArray(meta(node).mergeOrder) ? (meta(node).mergeOrder as unknown[]) : [];
      const first = order.map((id) => videos.find((v) => v.id === id)).filter((v): v is CanvasNode => !!v);
      const ordered = [...first, ...videos.filter((v) => !first.includes(v))];
      steps.push({
        id: u.id,
        kind: 'concat',
        inputs: await inputsOf(ordered),
        name: MERGED_VIDEO_NAME,
        node_id: node.id,
      });
      continue;
    }
    const gen = generates.get(u.id)!;
    const resources = g.upstream(node.id).filter(isResourceNode);
    const prompt = callbacks.promptFor(node).trim();
    steps.push({
      id: u.id,
      kind: 'generate',
      type: gen.run.mode,
      model: gen.call.model,
      prompt: gen.run.mode === 'image' ? withSystemPrompt(gen.call, prompt) : prompt,
      params: gen.params,
      inputs: await inputsOf(resources),
      node_id: node.id,
    });
  }
  return steps;
}
