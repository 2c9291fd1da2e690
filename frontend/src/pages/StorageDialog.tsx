import { App, Button, Modal, Progress, Tag } from 'antd';
import dayjs from 'dayjs';
import { useEffect, useRef, useState } from 'react';
import { api, type StoragePlan } from '../api/client';
import { confirmDialog } from '../shell/dialog_service';
import {
  formatStorageBytes,
  purchaseKey,
  storageApps,
  storageBarStatus,
  storagePercent,
  useStorageInfo,
} from './account_info';

export function StorageDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { info, refresh } = useStorageInfo();
  const { message } = App.useApp();
  const keys = useRef(new Map<string, string>());
  const [buying, setBuying] = useState<string | null>(null);

  useEffect(() => {
    if (open) void refresh();
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  const buy = async (plan: StoragePlan) => {
    const label = plan.label || formatStorageBytes(plan.bytes);
    const ok = await confirmDialog('购买存储空间', {
      message: `确定用 ${plan.credits} 积分购买「${label}」吗?扩容从现在开始生效,到期自动收回。`,
      confirmLabel: '确认购买',
      cancelLabel: '取消',
    });
    if (!ok) return;
    let key = keys.current.get(plan.id);
    if (!key) {
      key = purchaseKey(plan.id);
      keys.current.set(plan.id, key);
    }
    setBuying(plan.id);
    try {
      await api.purchaseStorage(plan.id, key);
      keys.current.delete(plan.id);
      void message.success('购买成功,存储空间已扩容');
      void refresh();
    } catch (err) {
      void message.error((err as Error)?.message || '购买失败');
    } finally {
      setBuying(null);
    }
  };

  const percent = info ? storagePercent(info.used_bytes, info.quota_bytes) : 0;
  return (
    <Modal open={open} onCancel={onClose} footer={null} title="云盘空间" width={520} centered>
      <p style={{ opacity: 0.75 }}>
        云盘空间由本程序和账号下的其他应用共用,只有上传到云盘的文件才计入,本机素材不占用;空间用满后不能再上传新文件。
      </p>
      {info && info.cloud_available === false ? <p>暂时连不上云盘,下面按默认额度显示。</p> : null}
      <div className="storage-figures">
        <span>已用 {info ? formatStorageBytes(info.used_bytes) : '—'}</span>
        <span>共 {info ? formatStorageBytes(info.quota_bytes) : '—'}</span>
      </div>
      {info ? <Progress percent={percent} status={storageBarStatus(percent)} /> : null}
      {info?.local_bytes ? <p>本机素材另占 {formatStorageBytes(info.local_bytes)}(不计入云盘)</p> : null}
      {info?.usage_by_app ? <AppUsage usage={info.usage_by_app} quota={info.quota_bytes} /> : null}
      {info?.grants?.length ? (
        <div>
          <h4>生效中的扩容</h4>
          {info.grants.map((g, i) => (
            <div key={i}>
              +{formatStorageBytes(g.bytes)} {dayjs(g.expires_at).format('YYYY/M/D')} 到期
            </div>
          ))}
        </div>
      ) : null}
      <h4>按月扩容</h4>
      <p style={{ opacity: 0.75 }}>到期后额度自动收回,已存的素材不会删除,但超出额度时不能再新增。</p>
      {info?.purchasable ? (
        (info.plans ?? []).map((plan) => (
          <div className="storage-plan" key={plan.id}>
            <span>{plan.label || formatStorageBytes(plan.bytes)}</span>
            <Tag>
              +{formatStorageBytes(plan.bytes)}
              {plan.months ? ` · ${plan.months} 个月` : ''}
            </Tag>
            <Button type="primary" loading={buying === plan.id} onClick={() => void buy(plan)}>
              {plan.credits} 积分购买
            </Button>
          </div>
        ))
      ) : (
        <p>暂未开放购买,如需更多空间请联系客服。</p>
      )}
    </Modal>
  );
}

function AppUsage({ usage, quota }: { usage: Record<string, number>; quota: number }) {
  const apps = storageApps(usage);
  return (
    <div className="storage-apps">
      <div className="storage-stack">
        {apps.map((a) => (
          <span
            key={a.key}
            style={{ width: `${Math.min(100, (a.bytes / Math.max(quota, 1)) * 100)}%`, background: a.color }}
          />
        ))}
      </div>
      <div className="storage-legend">
        {apps.map((a) => (
          <div key={a.key} data-app={a.key}>
            <i style={{ background: a.color }} />
            <span>{a.label}</span>
            <span>{formatStorageBytes(a.bytes)}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
