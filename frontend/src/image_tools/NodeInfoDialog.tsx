// The node information dialog: the node's main facts, or its record as JSON without inline pictures.
import { Modal, Segmented } from 'antd';
import { useState } from 'react';
import { NodeType, type CanvasNode } from '../canvas/types';
import { dataUrlBytes, formatBytes } from '../storage/helpers';

export const INFO_TITLE = '节点信息';
const TYPE_LABELS: Record<string, string> = {
  [NodeType.Text]: '文本',
  [NodeType.Image]: '图片',
  [NodeType.Video]: '视频',
  [NodeType.Audio]: '音频',
  [NodeType.Group]: '组',
  [NodeType.Config]: '生成配置',
  merge: '合并',
  shot: '分镜',
  character: '角色',
  scene: '场景',
  prop: '道具',
  model3d: '3D 模型',
};

// The node as indented JSON, every inline picture shown as a marker.
export function nodeJsonText(node: CanvasNode): string {
  return JSON.stringify(
    node,
    (key, value: unknown) =>
      key === 'content' && typeof value === 'string' && value.startsWith('data:image/') ? '[base64 image]' : value,
    2,
  );
}

export function infoRows(node: CanvasNode): [string, string][] {
  const m = node.metadata ?? {};
  const rows: [string, string][] = [
    ['ID', node.id],
    ['名称', node.title || '未命名节点'],
    ['类型', TYPE_LABELS[node.type] ?? node.type],
    ['尺寸', `${Math.round(node.width)} x ${Math.round(node.height)}`],
    ['位置', `${Math.round(node.position.x)}, ${Math.round(node.position.y)}`],
    ['状态', typeof m.status === 'string' && m.status ? m.status : 'idle'],
  ];
  const kids = Array.isArray(m.batchChildIds) ? m.batchChildIds.length : 0;
  if (node.type === NodeType.Image && kids > 1) rows.push(['图片组', `${kids} 张`]);
  if (typeof m.prompt === 'string' && m.prompt) rows.push(['提示词', m.prompt]);
  if (typeof m.content === 'string' && m.content.startsWith('data:image/'))
    rows.push(['图片大小', formatBytes(dataUrlBytes(m.content))]);
  return rows;
}

export function NodeInfoDialog({
  node,
  open,
  onClose,
}: {
  node: CanvasNode | undefined;
  open: boolean;
  onClose: () => void;
}) {
  const [view, setView] = useState<'info' | 'json'>('info');
  const [shownFor, setShownFor] = useState<string | null>(null);
  const key = open && node ? node.id : null;
  if (key !== shownFor) {
    setShownFor(key);
    setView('info');
  }
  if (!node) return null;
  const errorText = typeof node.metadata?.errorDetails === 'string' ? node.metadata.errorDetails : '';
  return (
    <Modal open={open} title={INFO_TITLE} onCancel={onClose} footer={null} width={560} centered>
      <Segmented
        value={view}
        onChange={(v) => setView(v as 'info' | 'json')}
        options={[
          { value: 'info', label: '信息' },
          { value: 'json', label: 'JSON' },
        ]}
      />
      {view === 'info' ? (
        <dl className="node-info-rows" data-node-info>
          {infoRows(node).map(([k, v]) => (
            <div key={k}>
              <dt>{k}</dt>
              <dd>{v}</dd>
            </div>
          ))}
          {errorText ? <div className="node-info-error">{errorText}</div> : null}
        </dl>
      ) : (
        <pre className="node-info-json" data-canvas-shortcuts-ignore data-node-json>
          {nodeJsonText(node)}
        </pre>
      )}
    </Modal>
  );
}
