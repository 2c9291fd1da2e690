// The size an empty image node's run sends when its model needs more pixels than the node's size
// has, so that its card names the size that is sent. Worked out again only for nodes whose data
// changed: a move keeps the data, so a drag costs a map lookup per node.
import { useMemo, useRef } from 'react';
import { NodeType, type CanvasDocument, type CanvasNode } from '../canvas/types';
import { text } from '../util/read';
import { useAiConfigStore } from '../generation/ai_config_store';
import type { AiConfig } from '../generation/model_config';
import { generationModeOf } from '../generation/node_inputs';
import { imageModelLimits, raisedImageSize } from '../generation/settings';
import { nodeRunConfig } from './run_state';

type Defaults = CanvasDocument['generationDefaults'];

const NONE: ReadonlyMap<string, string> = new Map();

// The raised size a node's run sends; none when it goes as set or the node has its picture.
export function sentImageSize(config: AiConfig, node: CanvasNode, defaults: Defaults): string | undefined {
  if (node.type !== NodeType.Image || generationModeOf(node) !== 'image' || text(node.metadata?.content)) return;
  const run = nodeRunConfig(config, node, 'image', defaults);
  return raisedImageSize(run, imageModelLimits(run, run.model));
}

// Node id → raised size, the same map while nothing in it changes.
export function useSentImageSizes(nodes: readonly CanvasNode[], defaults: Defaults): ReadonlyMap<string, string> {
  const config = useAiConfigStore((s) => s.config);
  // sizes by node data, for this configuration and these canvas defaults
  const known = useMemo(
    () => ({ config, defaults, sizes: new WeakMap<object, string | undefined>() }),
    [config, defaults],
  );
  const last = useRef(NONE);
  return useMemo(() => {
    const out = new Map<string, string>();
    for (const n of nodes) {
      if (n.type !== NodeType.Image) continue;
      const key = n.metadata ?? n;
      if (!known.sizes.has(key)) known.sizes.set(key, sentImageSize(known.config, n, known.defaults));
      const size = known.sizes.get(key);
      if (size) out.set(n.id, size);
    }
    const prev = last.current;
    if (prev.size === out.size && [...out].every(([id, s]) => prev.get(id) === s)) return prev;
    last.current = out.size ? out : NONE;
    return last.current;
  }, [nodes, known]);
}
