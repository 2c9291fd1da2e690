// A panel's or card's change to a node: a model of the wrong kind for the node's mode is swapped
// for the mode's default, and a new size reshapes an empty image or video around its centre.
import { applyNodeSettings } from '../canvas/generation_helpers';
import type { CanvasNode, GenerationMode, NodeMetadata } from '../canvas/types';
import { replacementModel, type AiConfig } from '../generation/model_config';

function modeOf(v: unknown): GenerationMode | undefined {
  return v === 'image' || v === 'video' || v === 'audio' || v === 'text' ? v : undefined;
}

export function patchedNode(node: CanvasNode, patch: NodeMetadata, config: AiConfig): CanvasNode {
  const mode = modeOf(patch.generationMode) ?? modeOf(node.metadata?.generationMode);
  const next: NodeMetadata = { ...patch };
  if (mode) {
    const model = typeof patch.model === 'string' ? patch.model : node.metadata?.model;
    const swapped = replacementModel(config, typeof model === 'string' ? model : '', mode);
    if (swapped) next.model = swapped;
  }
  return applyNodeSettings(node, next);
}
