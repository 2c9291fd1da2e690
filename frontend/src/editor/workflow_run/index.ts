// Runs of the open canvas as a workflow.
import { NodeType, type CanvasNode } from '../../canvas/types';
import { RUN_FROM_NODE } from './texts';

export { useWorkflowRun } from './use_workflow_run';
export { renderRunDialog } from './RunDialog';
export { WorkflowRunController } from './controller';

// The node menu's entry for a run from this node; config nodes only.
export const RUN_FROM_NODE_ACTION = 'runWorkflowFromNode';
export function runFromNodeEntry(node: CanvasNode) {
  return node.type === NodeType.Config ? { id: RUN_FROM_NODE_ACTION, label: RUN_FROM_NODE } : undefined;
}
