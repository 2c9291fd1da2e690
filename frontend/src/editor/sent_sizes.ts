// The size an empty image node's run sends (its own size, else the canvas defaults' or the
// configured one, raised when the model needs more pixels), so that its card names the size that
// is sent. Worked out again only for nodes whose data changed: a move keeps the data, so a drag
// costs a map lookup per node.
import { useMemo, useRef } from 'react';
import type { SentSize } from '../canvas/nodes/image/ImageView';
import { NodeType, type CanvasDocument, type CanvasNode } from '../canvas/types';
import { isRecord, text } from '../util/read';
import { useAiConfigStore } from '../generation/ai_config_store';
import type { AiConfig } from '../generation/model_config';
import { generationModeOf } from '../generation/node_inputs';
import { imageModelLimits, sentPixelSize } from '../generation/settings';
import { nodeRunConfig } from './run_state';

type Defaults = CanvasDocument['generationDefaults'];

const NONE: ReadonlyMap<string, SentSize> = new Map();

// The pixel size a node's run sends; none when the node has its picture, runs in another mode,
// or sends no size.
export function sentImageSize(config: AiConfig, node: CanvasNode, defaults: Defaults): SentSize | undefined {
  if (node.type !== NodeType.Image || generationModeOf(node) !== 'image' || text(node.metadata?.content)) return;
  const run = nodeRunConfig(config, node, 'image', defaults);
  return sentPixelSize(run, imageModelLimits(run, run.model));
}

const same = (a: SentSize | undefined, b: SentSize) => a?.size === b.size && a.raised === b.raised;

// Node id → sent size, the same map while nothing in it changes.
export function useSentImageSizes(nodes: readonly CanvasNode[], defaults: Defaults): ReadonlyMap<string, SentSize> {
  const config = useAiConfigStore((s) => s.config);
  // sizes by node data, for this configuration and these canvas defaults
  const known = useMemo(
    () => ({ config, defaults, sizes: new WeakMap<object, SentSize | undefined>() }),
    [config, defaults],
  );
  const last = useRef(NONE);
  return useMemo(() => {
    const out = new Map<string, SentSize>();
    for (const n of nodes) {
      if (n.type !== NodeType.Image) continue;
      // a weak map takes objects alone: a node whose metadata is none is its own key
      const key = isRecord(n.metadata) ? n.metadata : n;
      if (!known.sizes.has(key)) known.sizes.set(key, sentImageSize(known.config, n, known.defaults));
      const size = known.sizes.get(key);
      if (size) out.set(n.id, size);
    }
    const prev = last.current;
    if (prev.size === out.size && [...out].every(([id, s]) => same(prev.get(id), s))) return prev;
    last.current = out.size ? out : NONE;
    return last.current;
  }, [nodes, known]);
}
