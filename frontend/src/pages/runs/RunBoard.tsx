// The run board: the background workflow runs loomhall executes, read every 3 s.
import { messageOr } from '../../util/read';
import { RobotOutlined, NodeIndexOutlined } from '@ant-design/icons';
import { App, Button, Empty, Tag } from 'antd';
import dayjs from 'dayjs';
import { useEffect, useMemo } from 'react';
import { useCanvasStore } from '../../stores/canvas_store';
import { useRunBoardStore, type WorkflowRun } from '../../stores/run_board_store';
import {
  RUN_STATUS,
  STEP_STATUS,
  canvasLookup,
  firstError,
  isAgentRun,
  progressText,
  runLabel,
  statusOf,
  stepLabel,
  type CanvasLookup,
} from './run_rules';
import './runs.css';

export const RUN_POLL_MS = 3000;
export const KICKER = '工作流';
export const TITLE = '执行看板';
export const LINE = '画布一键执行与 Agent 会话提交的设备端运行都在这里,自动刷新。';
export const LOADING = '正在加载运行记录...';
export const EMPTY = '还没有任何工作流运行记录';
export const STOP = '停止';
export const STOP_NOTICE = '已通知设备停止(当前步骤完成后生效)';
export const STOP_FAILED = '停止失败';

function RunCard({ run, find }: { run: WorkflowRun; find: CanvasLookup }) {
  const { message } = App.useApp();
  const status = statusOf(RUN_STATUS, run.status);
  const error = firstError(run);
  const stop = async () => {
    try {
      await useRunBoardStore.getState().stop(run.id);
      void message.info(STOP_NOTICE);
    } catch (err) {
      void message.error(messageOr(err, STOP_FAILED));
    }
  };
  return (
    <div className="run-card" data-run-id={run.id}>
      <div className="run-head">
        {isAgentRun(run) ? <RobotOutlined /> : <NodeIndexOutlined />}
        <strong className="run-label">{runLabel(run, find)}</strong>
        <Tag color={status.color}>{status.text}</Tag>
        <span className="run-progress">
          {progressText(run)}
          {run.createdAt ? ` · ${dayjs(run.createdAt).format('YYYY-MM-DD HH:mm:ss')}` : ''}
        </span>
        {run.status === 'running' ? (
          <Button size="small" danger onClick={() => void stop()}>
            {STOP}
          </Button>
        ) : null}
      </div>
      <div className="run-steps">
        {run.results.map((r) => {
          const s = statusOf(STEP_STATUS, r.status);
          return (
            <div key={r.id} className="run-step" data-step-id={r.id}>
              <span>{stepLabel(r, run, find)}</span>
              <Tag color={s.color}>{s.text}</Tag>
            </div>
          );
        })}
      </div>
      {error ? <div className="run-error">{error}</div> : null}
    </div>
  );
}

export default function RunBoard() {
  const runs = useRunBoardStore((s) => s.runs);
  const loaded = useRunBoardStore((s) => s.loaded);
  const projects = useCanvasStore((s) => s.projects);
  const templates = useCanvasStore((s) => s.templates);
  const find = useMemo(() => canvasLookup(projects, templates), [projects, templates]);

  useEffect(() => {
    const refresh = () => void useRunBoardStore.getState().refresh();
    refresh();
    const timer = setInterval(refresh, RUN_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  let body;
  if (!runs && !loaded) body = <p className="run-empty">{LOADING}</p>;
  else if (!runs?.length) body = <Empty description={EMPTY} />;
  else body = runs.map((r) => <RunCard key={r.id} run={r} find={find} />);

  return (
    <div className="run-board" data-page="runs">
      <header>
        <div className="home-kicker">{KICKER}</div>
        <h1>{TITLE}</h1>
        <p>{LINE}</p>
      </header>
      <div className="run-list">{body}</div>
    </div>
  );
}
