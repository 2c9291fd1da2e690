// The confirmation before a run: how many units run and how many keep their results.
import { Button, Modal } from 'antd';
import type { PreparedRun } from './prepare';

export const DIALOG_TITLE = '运行工作流';
export const CANCEL = '取消';
export const IN_PAGE = '前台快跑';
export const BACKGROUND = '开始运行';
const summary = (run: PreparedRun) => {
  const reused = run.cost.filter((c) => c.skipped).length;
  return `将执行 ${run.cost.length - reused} 个单元,复用 ${reused} 个`;
};

export interface RunDialogProps {
  run: PreparedRun | null;
  onCancel: () => void;
  onInPage: () => void;
  onBackground: () => void;
}

function PlainRunDialog({ run, onCancel, onInPage, onBackground }: RunDialogProps) {
  return (
    <Modal
      open={!!run}
      title={DIALOG_TITLE}
      onCancel={onCancel}
      centered
      footer={[
        <Button key="cancel" onClick={onCancel} autoInsertSpace={false}>
          {CANCEL}
        </Button>,
        <Button key="page" onClick={onInPage} autoInsertSpace={false}>
          {IN_PAGE}
        </Button>,
        <Button key="bg" type="primary" onClick={onBackground} autoInsertSpace={false}>
          {BACKGROUND}
        </Button>,
      ]}
    >
      {run ? <p data-run-summary>{summary(run)}</p> : null}
    </Modal>
  );
}

// The one place the run dialog is chosen; the full dialog replaces this when it lands.
export function renderRunDialog(props: RunDialogProps) {
  return <PlainRunDialog {...props} />;
}
