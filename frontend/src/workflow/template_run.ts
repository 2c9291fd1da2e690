// A template (or any canvas document) run in the background by loomhall as it stands.
import { api } from '../api/client';
import { isDrawableNode } from '../canvas/document';
import type { CanvasDocument, CanvasNode, Connection } from '../canvas/types';
import { fileIdForStorageKey, imageToDataUrl } from '../storage/media';
import { dataUrlToBlob } from '../storage/save_blob';
import { currentProjectId } from '../stores/projects_store';
import type { GenerationReader } from './generation_reader';
import { meta } from '../canvas/nodes/read';
import { initialUnitStates, planWorkflow, type Plan } from './plan';
import { readerOf, type RunEnv } from './run_settings';
import { useAiConfigStore } from '../generation/ai_config_store';
import { buildBackgroundSteps } from './steps';
import { text } from '../util/read';

export const NO_UNITS = '模板里没有可执行的生成配置';
export const CYCLE = '工作流成环,无法执行';
export const NO_STEPS = '没有需要执行的步骤';

// A library file for a node: its own "file:" key, the file its stored key stands for, else its
// picture uploaded as ref.png into the current project.
export async function nodeFileRef(node: CanvasNode): Promise<string> {
  const m = meta(node);
  const key = text(m.storageKey);
  if (key.startsWith('file:')) return key;
  if (key) {
    const id = await fileIdForStorageKey(key);
    if (id) return `file:${id}`;
  }
  const dataUrl = await imageToDataUrl({ dataUrl: text(m.content), storageKey: key || undefined });
  const blob = dataUrlToBlob(dataUrl);
  const file = new File([blob], 'ref.png', { type: blob.type || 'image/png' });
  const record = await api.uploadFile(file, undefined, undefined, undefined, currentProjectId() ?? undefined);
  return `file:${record.id}`;
}

// The prompt of a node's generation context: from its generation prompt when it has a spec,
// else from its assembled prompt, else its prompt.
export function contextPromptOf(
  node: CanvasNode,
  nodes: readonly CanvasNode[],
  connections: readonly Connection[],
  reader: Pick<GenerationReader, 'buildNodeGenerationContext' | 'hasGenerationSpec' | 'generationPromptOf'>,
): string {
  const m = meta(node);
  const base = reader.hasGenerationSpec(node)
    ? reader.generationPromptOf(node)
    : text(m.composerContent) || text(m.prompt);
  return reader.buildNodeGenerationContext(node.id, nodes, connections, base).prompt;
}

// The effective model configuration, as the page's runs take it.
const currentConfig = () => ({ ...useAiConfigStore.getState().config, channelMode: 'local' as const });

const refusalOf = (plan: Plan): string | undefined =>
  plan.units.length === 0 ? NO_UNITS : plan.cycle ? CYCLE : undefined;

function planOfDocument(doc: CanvasDocument, reader: GenerationReader) {
  const nodes = (Array.isArray(doc.nodes) ? doc.nodes : []).filter(isDrawableNode);
  const connections = Array.isArray(doc.connections) ? doc.connections : [];
  return { nodes, connections, plan: planWorkflow(nodes, connections, reader) };
}

// Why a document cannot run in the background at all, asked before anything is made from it.
export function templateRunRefusal(doc: CanvasDocument, env: Pick<RunEnv, 'generation'> = {}): string | undefined {
  return refusalOf(planOfDocument(doc, readerOf(env)).plan);
}

export async function runTemplateInBackground(
  doc: CanvasDocument,
  env: Omit<RunEnv, 'generationDefaults' | 'config'> & { config?: RunEnv['config'] } = {},
): Promise<{ runId: string; stepCount: number }> {
  const reader = readerOf(env);
  const { nodes, connections, plan } = planOfDocument(doc, reader);
  const refusal = refusalOf(plan);
  if (refusal) throw new Error(refusal);
  const steps = await buildBackgroundSteps(
    plan,
    initialUnitStates(plan),
    nodes,
    connections,
    {
      resolveFileRef: nodeFileRef,
      promptFor: (n) => contextPromptOf(n, nodes, connections, reader),
    },
    { generation: reader, config: env.config ?? currentConfig(), generationDefaults: doc.generationDefaults },
  );
  if (steps.length === 0) throw new Error(NO_STEPS);
  const run = await api.createWorkflowRun({ project_id: doc.id, steps });
  return { runId: run.id, stepCount: steps.length };
}
