import { Modal, Table } from 'antd';
import dayjs from 'dayjs';
import { useEffect, useState } from 'react';
import { api, type CreditSummary, type CreditUsageItem } from '../api/client';
import { useAiConfigStore } from '../generation/ai_config_store';
import { modelLabel } from '../generation/model_config';
import { formatCredits, usageText } from './account_info';

interface Props {
  open: boolean;
  onClose: () => void;
  summary: CreditSummary | null;
  error: string;
  refresh: () => Promise<void>;
  page: number;
  setPage: (p: number) => void;
}

const PAGE_SIZE = 20;

export function CreditsDialog({ open, onClose, summary, error, refresh, page, setPage }: Props) {
  const config = useAiConfigStore((s) => s.config);
  const [rows, setRows] = useState<CreditUsageItem[]>([]);
  const [total, setTotal] = useState(0);
  const [usageError, setUsageError] = useState('');
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    if (open) void refresh();
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!open) return;
    let live = true;
    setLoading(true);
    api
      .getCreditUsage(page, PAGE_SIZE)
      .then((r) => {
        if (!live) return;
        setRows(r?.items ?? []);
        setTotal(r?.total ?? 0);
        setUsageError('');
      })
      .catch((err) => live && setUsageError((err as Error)?.message || '读取消耗明细失败'))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [open, page]);

  const debt = summary?.debt_credits ?? 0;
  const figure = (v: React.ReactNode) => (summary ? v : '—');
  return (
    <Modal open={open} onCancel={onClose} footer={null} title="积分" width={760} centered>
      <div className="credit-figures">
        <div>
          <div className="credit-label">可用积分</div>
          <div className="credit-value">{figure(formatCredits(summary?.available_credits))}</div>
        </div>
        <div>
          <div className="credit-label">欠额</div>
          <div className="credit-value" style={debt > 0 ? { color: 'var(--ant-color-error, #e5527a)' } : undefined}>
            {figure(formatCredits(debt))}
          </div>
        </div>
        <div>
          <div className="credit-label">最近到期</div>
          <div className="credit-value">
            {figure(
              summary?.next_expire_at
                ? `${formatCredits(summary.next_expire_credits)} 积分 · ${dayjs(summary.next_expire_at).format('YYYY/M/D')}`
                : '—',
            )}
          </div>
        </div>
      </div>
      {debt > 0 ? <p style={{ color: '#e5527a' }}>账户有欠额,生成会被拒绝,请先在 Quillfen 官网补充积分。</p> : null}
      {summary?.billing_backend && summary.billing_backend !== 'home' ? (
        <p>当前账号还未切换到积分计费,这里暂时没有余额和明细。</p>
      ) : null}
      {error ? <p style={{ color: '#e5527a' }}>{error}</p> : null}
      <h4>消耗明细</h4>
      {usageError ? (
        <p style={{ color: '#e5527a' }}>{usageError}</p>
      ) : (
        <Table<CreditUsageItem>
          rowKey="request_id"
          size="small"
          loading={loading}
          dataSource={rows}
          locale={{ emptyText: '还没有消耗记录' }}
          pagination={{ current: page, pageSize: PAGE_SIZE, total, showSizeChanger: false, onChange: setPage }}
          columns={[
            { title: '时间', dataIndex: 'created_at', render: (v: string) => dayjs(v).format('YYYY-MM-DD HH:mm:ss') },
            {
              title: '模型 / 服务',
              dataIndex: 'model',
              render: (_: unknown, r) =>
                r.model_label && r.model_label !== r.model ? r.model_label : modelLabel(config, r.model),
            },
            { title: '用量', key: 'usage', render: (_: unknown, r) => usageText(r) },
            {
              title: '消耗积分',
              dataIndex: 'charged_credits',
              align: 'right',
              render: (v: number) => formatCredits(v),
            },
          ]}
        />
      )}
    </Modal>
  );
}
