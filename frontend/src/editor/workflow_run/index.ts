// Runs of the open canvas as a workflow.
export { useWorkflowRun } from './use_workflow_run';
export { renderRunDialog } from './RunDialog';
export { WorkflowRunController } from './controller';
