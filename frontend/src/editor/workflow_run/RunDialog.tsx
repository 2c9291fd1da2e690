// The confirmation before a run: what it will generate and bill, and where it runs.
import { WorkflowRunDialog } from '../../workflow';
import type { PreparedRun } from './prepare';

export interface RunDialogProps {
  run: PreparedRun | null;
  onCancel: () => void;
  onInPage: () => void;
  onBackground: () => void;
}

export function renderRunDialog({ run, onCancel, onInPage, onBackground }: RunDialogProps) {
  return (
    <WorkflowRunDialog
      open={!!run}
      summary={run?.summary}
      onConfirm={onBackground}
      onConfirmRemote={onInPage}
      onCancel={onCancel}
    />
  );
}
