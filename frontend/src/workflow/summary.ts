// What a prepared run will cost: shots, seconds, images and other units, and the units per model.
import type { CanvasDocument, CanvasNode } from '../canvas/types';
import type { GenerationReader } from './generation_reader';
import { meta } from '../canvas/nodes/read';
import { type Plan, type UnitKind, type UnitStates } from './plan';
import { text } from '../util/read';

export const DEFAULT_MODEL_LABEL = '(默认模型)';
const DEFAULT_VIDEO_SECONDS = 6;

export interface RunUnit {
  kind: UnitKind;
  skipped: boolean;
  mode?: string;
  model?: string;
  seconds?: number;
  count?: number;
}

export interface ModelCost {
  model: string;
  units: number;
  seconds: number;
  images: number;
}

export interface RunSummary {
  videoShots: number;
  videoSeconds: number;
  imageCount: number;
  audioCount: number;
  textCount: number;
  mergeCount: number;
  tailframeCount: number;
  skippedCount: number;
  totalBillable: number;
  byModel: ModelCost[];
}

const positive = (v: unknown) => (typeof v === 'number' && v > 0 ? v : 0);

export function summarizeRun(units: readonly RunUnit[]): RunSummary {
  const s: RunSummary = {
    videoShots: 0,
    videoSeconds: 0,
    imageCount: 0,
    audioCount: 0,
    textCount: 0,
    mergeCount: 0,
    tailframeCount: 0,
    skippedCount: 0,
    totalBillable: 0,
    byModel: [],
  };
  const models = new Map<string, ModelCost>();
  for (const u of units) {
    if (u.skipped) {
      s.skippedCount++;
      continue;
    }
    if (u.kind === 'merge') {
      s.mergeCount++;
      continue;
    }
    if (u.kind === 'tailframe') {
      s.tailframeCount++;
      continue;
    }
    s.totalBillable++;
    const name = u.model || DEFAULT_MODEL_LABEL;
    let entry = models.get(name);
    if (!entry) {
      entry = { model: name, units: 0, seconds: 0, images: 0 };
      models.set(name, entry);
      s.byModel.push(entry);
    }
    entry.units++;
    if (u.mode === 'video') {
      const seconds = positive(u.seconds) || DEFAULT_VIDEO_SECONDS;
      s.videoShots++;
      s.videoSeconds += seconds;
      entry.seconds += seconds;
    } else if (u.mode === 'image') {
      const n = positive(u.count) || 1;
      s.imageCount += n;
      entry.images += n;
    } else if (u.mode === 'audio') s.audioCount++;
    else if (u.mode === 'text') s.textCount++;
  }
  return s;
}

// A stored number or numeric text; absent when zero or not numeric.
function amount(v: unknown): number | undefined {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) && n !== 0 ? n : undefined;
}

// The cost units of a plan: generating nodes by their effective parameters, the others by their
// own metadata.
export function runUnitsOf(
  plan: Plan,
  states: UnitStates,
  nodes: readonly CanvasNode[],
  reader: Pick<GenerationReader, 'effectiveGenerationParams' | 'generationModeOf'>,
  generationDefaults?: CanvasDocument['generationDefaults'],
): RunUnit[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  return plan.units.map((u) => {
    const node = byId.get(u.nodeId);
    const unit: RunUnit = { kind: u.kind, skipped: states[u.id] === 'skipped' };
    if (!node) return unit;
    let source: Record<string, unknown> = meta(node);
    let mode: string = text(source.generationMode) || 'image';
    if (u.kind === 'exec') {
      source = reader.effectiveGenerationParams(node, { generationDefaults });
      mode = text(source.mode) || reader.generationModeOf(node);
    }
    unit.mode = mode;
    const model = text(source.model);
    if (model) unit.model = model;
    const seconds = amount(source.seconds);
    if (seconds !== undefined) unit.seconds = seconds;
    const count = amount(source.count);
    if (count !== undefined) unit.count = count;
    return unit;
  });
}
