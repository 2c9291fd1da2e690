// Asks before a workflow runs: what it will generate and bill, per model, and where it runs.
import { memo } from 'react';
import { Button, Modal, Tooltip } from 'antd';
import { useEffectiveConfig } from '../generation/ai_config_store';
import { modelLabel } from '../generation/model_config';
import { DEFAULT_MODEL_LABEL, type RunSummary } from './summary';

export const RUN_DIALOG_TITLE = '运行工作流？';
export const CANCEL_TEXT = '取消';
export const RUN_REMOTE_TEXT = '前台快跑';
export const RUN_REMOTE_TIP = '在本客户端前台跑,切画布或关闭客户端会中断;想盯着实时进度时用';
export const RUN_TEXT = '开始运行';
export const RUN_TIP = '提交设备端后台执行:切画布、切视图、关闭客户端都不中断,完成后产物自动回填画布(推荐)';
export const RUN_WARNING = '将按顺序实际调用生成接口并计费(视频按时长计秒);失败会停在断点,已完成的镜头不会重复扣费。';

// The count lines, each only when its number is above 0, then one line per model.
export function summaryLines(summary: RunSummary, labelOf: (model: string) => string): string[] {
  const s = summary;
  const out: string[] = [];
  if (s.videoShots > 0) out.push(`视频镜头 ${s.videoShots} 个 · 共 ${s.videoSeconds} 秒`);
  if (s.imageCount > 0) out.push(`图片 ${s.imageCount} 张`);
  if (s.audioCount > 0) out.push(`音频 ${s.audioCount} 段`);
  if (s.textCount > 0) out.push(`文本 ${s.textCount} 段`);
  if (s.mergeCount > 0) out.push(`视频合并 ${s.mergeCount} 次(本机,不计费)`);
  if (s.tailframeCount > 0) out.push(`尾帧抽取 ${s.tailframeCount} 次(本机,不计费)`);
  if (s.skippedCount > 0) out.push(`内容未变直接复用 ${s.skippedCount} 个,不重新生成`);
  for (const m of s.byModel) {
    let line = `${labelOf(m.model)}:${m.units} 次`;
    if (m.seconds > 0) line += ` · 视频 ${m.seconds} 秒`;
    if (m.images > 0) line += ` · 图 ${m.images} 张`;
    out.push(line);
  }
  return out;
}

export interface WorkflowRunDialogProps {
  open: boolean;
  summary: RunSummary | null | undefined;
  // the background run on the device
  onConfirm: () => void;
  // the run inside the page
  onConfirmRemote?: () => void;
  onCancel: () => void;
}

export const WorkflowRunDialog = memo(function WorkflowRunDialog({
  open,
  summary,
  onConfirm,
  onConfirmRemote,
  onCancel,
}: WorkflowRunDialogProps) {
  const config = useEffectiveConfig();
  const label = (model: string) => (model === DEFAULT_MODEL_LABEL ? model : modelLabel(config, model));
  const lines = summary ? summaryLines(summary, label) : [];
  return (
    <Modal
      open={open}
      title={RUN_DIALOG_TITLE}
      centered
      onCancel={onCancel}
      footer={[
        <Button key="cancel" autoInsertSpace={false} onClick={onCancel}>
          {CANCEL_TEXT}
        </Button>,
        onConfirmRemote ? (
          <Tooltip key="remote" title={RUN_REMOTE_TIP}>
            <Button autoInsertSpace={false} onClick={onConfirmRemote}>
              {RUN_REMOTE_TEXT}
            </Button>
          </Tooltip>
        ) : null,
        <Tooltip key="run" title={RUN_TIP}>
          <Button type="primary" autoInsertSpace={false} onClick={onConfirm}>
            {RUN_TEXT}
          </Button>
        </Tooltip>,
      ]}
    >
      <div className="workflow-run-summary" data-workflow-run-summary="">
        {lines.map((l) => (
          <div key={l}>{l}</div>
        ))}
      </div>
      <div className="workflow-run-warning" style={{ marginTop: 12, opacity: 0.75 }}>
        {RUN_WARNING}
      </div>
    </Modal>
  );
});
