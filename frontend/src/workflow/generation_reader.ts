// What the workflow engine needs to know about a node's generation: its inputs, mode, prompt and
// effective parameters. The node generation context owns these rules; the engine takes them as
// one argument so that it never keeps a copy of them.
import type { CanvasDocument, CanvasNode, Connection, GenerationMode } from '../canvas/types';

// One input of a node as the generation context lists it (only the fields the engine reads).
export interface GenerationInput {
  nodeId: string;
  type: 'image' | 'video' | 'audio' | 'text';
  image?: { dataUrl?: string; storageKey?: string };
  video?: { url?: string; storageKey?: string };
  audio?: { url?: string; storageKey?: string };
  text?: string;
}

export interface GenerationReader {
  buildNodeGenerationInputs(
    nodeId: string,
    nodes: readonly CanvasNode[],
    connections: readonly Connection[],
  ): readonly GenerationInput[];
  buildNodeGenerationContext(
    nodeId: string,
    nodes: readonly CanvasNode[],
    connections: readonly Connection[],
    prompt: string,
  ): { prompt: string };
  hasGenerationSpec(node: CanvasNode): boolean;
  generationModeOf(node: CanvasNode): GenerationMode;
  generationPromptOf(node: CanvasNode): string;
  effectiveGenerationParams(
    node: CanvasNode,
    options: { generationDefaults?: CanvasDocument['generationDefaults'] },
  ): Record<string, unknown>;
}

// The key an input is known by: the stored file, else its URL or text.
export function inputKey(item: GenerationInput): string {
  switch (item.type) {
    case 'image':
      return item.image?.storageKey || item.image?.dataUrl || '';
    case 'video':
      return item.video?.storageKey || item.video?.url || '';
    case 'audio':
      return item.audio?.storageKey || item.audio?.url || '';
    default:
      return item.text ?? '';
  }
}
