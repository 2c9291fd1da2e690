// The config card's run: the run itself, then its new pictures moved into the card's placeholders
// and the inputs it ran on remembered, so a later workflow run can reuse the result.
import { configModeOf } from '../../canvas/nodes/config';
import type { CanvasNode, Connection, GenerationMode } from '../../canvas/types';
import { changedSuccessfully, computeInputFingerprint, takeSnapshot, type RunEnv } from '../../workflow';
import { adoptIntoPlaceholders } from './adopt_images';
import { text } from '../../util/read';

type ListUpdate<T> = (update: (list: T[]) => T[]) => void;

export interface ConfigRunDeps {
  nodes(): CanvasNode[];
  connections(): Connection[];
  setNodes: ListUpdate<CanvasNode>;
  setConnections: ListUpdate<Connection>;
  runNode(nodeId: string, mode: GenerationMode, prompt: string): Promise<void>;
  // the nodes once every pending update has been applied
  settled(): Promise<CanvasNode[]>;
  env(): RunEnv;
}

export function createConfigRun(deps: ConfigRunDeps) {
  async function run(nodeId: string): Promise<void> {
    const node = deps.nodes().find((n) => n.id === nodeId);
    if (!node) return;
    const before = takeSnapshot(deps.nodes());
    const m = node.metadata ?? {};
    const prompt = (text(m.composerContent) || text(m.prompt)).trim();
    await deps.runNode(nodeId, configModeOf(node), prompt);
    let nodes = await deps.settled();
    let connections = deps.connections();
    if (!changedSuccessfully(nodeId, before, nodes, connections)) return;
    const adopted = adoptIntoPlaceholders(nodeId, before, nodes, connections);
    if (adopted) {
      ({ nodes, connections } = adopted);
      deps.setNodes(() => adopted.nodes);
      deps.setConnections(() => adopted.connections);
    }
    const now = nodes.find((n) => n.id === nodeId);
    if (!now) return;
    const fp = computeInputFingerprint(now, deps.env(), nodes, connections);
    deps.setNodes((list) =>
      list.map((n) => (n.id === nodeId ? { ...n, metadata: { ...n.metadata, inputFingerprint: fp } } : n)),
    );
  }
  return { run };
}
