import { LoadingOutlined, UserOutlined } from '@ant-design/icons';
import { Button, Dropdown, Tooltip, type MenuProps } from 'antd';
import { useState } from 'react';
import { inShell } from '../host/host';
import { useAuthStore } from '../stores/auth_store';
import { useUpdateStore } from '../shell/update_store';
import { confirmDialog } from '../shell/dialog_service';
import { CreditsDialog, StorageDialog } from './lazy_dialogs';
import {
  formatCredits,
  formatStorageBytes,
  refreshStorageInfo,
  useCreditSummary,
  useStorageInfo,
} from './account_info';

interface Props {
  compact?: boolean;
  className?: string;
  style?: React.CSSProperties;
}

export const CHECK_LABEL = '检查更新';
export const CHECKING_LABEL = '正在检查更新…';
export const BETA_LABEL = '接收内测版本';

export function displayName(user: { name?: string; phone?: string } | null): string {
  return user?.name || user?.phone || '未命名用户';
}

export function AccountMenu({ compact = false, className, style }: Props) {
  const user = useAuthStore((s) => s.user);
  const credit = useCreditSummary();
  const { info } = useStorageInfo();
  const [creditsOpen, setCreditsOpen] = useState(false);
  const [storageOpen, setStorageOpen] = useState(false);
  const [page, setPage] = useState(1);
  const name = displayName(user);
  const updatePhase = useUpdateStore((s) => s.phase);
  const currentVersion = useUpdateStore((s) => s.currentVersion);
  const beta = useUpdateStore((s) => s.beta);
  const checking = updatePhase === 'checking';

  const debt = credit.summary?.debt_credits ?? 0;
  const creditExtra = credit.summary ? (
    debt > 0 ? (
      <span style={{ color: '#e5527a' }}>欠 {formatCredits(debt)}</span>
    ) : (
      <span>余额 {formatCredits(credit.summary.available_credits)}</span>
    )
  ) : (
    <span>查看明细</span>
  );

  const items: MenuProps['items'] = [
    {
      key: 'user',
      disabled: true,
      label: (
        <div className="account-user">
          <div>{name}</div>
          {user?.phone && user.phone !== name ? <div className="account-phone">{user.phone}</div> : null}
        </div>
      ),
    },
    { type: 'divider' },
    { key: 'credits', label: <MenuRow text="积分" extra={creditExtra} /> },
    {
      key: 'storage',
      label: (
        <MenuRow
          text="云盘空间"
          extra={info ? `${formatStorageBytes(info.used_bytes)} / ${formatStorageBytes(info.quota_bytes)}` : null}
        />
      ),
    },
    { type: 'divider' },
    ...(inShell()
      ? ([
          {
            key: 'update-check',
            disabled: checking,
            icon: checking ? <LoadingOutlined spin /> : undefined,
            label: (
              <MenuRow
                text={checking ? CHECKING_LABEL : CHECK_LABEL}
                extra={currentVersion ? `v${currentVersion}` : null}
              />
            ),
          },
          { key: 'update-beta', label: <MenuRow text={BETA_LABEL} extra={beta ? '已开启' : '未开启'} /> },
          { type: 'divider' },
        ] satisfies MenuProps['items'])
      : []),
    { key: 'logout', danger: true, label: '退出登录' },
  ];

  const signOut = async () => {
    const ok = await confirmDialog('退出登录', {
      message: '确定要退出当前账号吗？',
      confirmLabel: '退出登录',
      cancelLabel: '取消',
      danger: true,
    });
    if (ok) await useAuthStore.getState().logout();
  };

  const onClick: MenuProps['onClick'] = ({ key }) => {
    const updates = useUpdateStore.getState();
    if (key === 'update-check') void updates.check();
    else if (key === 'update-beta') updates.setBeta(!updates.beta);
    else if (key === 'credits') setCreditsOpen(true);
    else if (key === 'storage') setStorageOpen(true);
    else if (key === 'logout') void signOut();
  };

  const onOpenChange = (open: boolean) => {
    if (!open) return;
    void credit.refresh();
    void refreshStorageInfo();
  };

  return (
    <>
      <Dropdown menu={{ items, onClick }} trigger={['click']} onOpenChange={onOpenChange} placement="bottomRight">
        {compact ? (
          <Tooltip title={name}>
            <Button
              shape="circle"
              icon={<UserOutlined />}
              aria-label={`账号:${name}`}
              className={className}
              style={style}
            />
          </Tooltip>
        ) : (
          <Button icon={<UserOutlined />} className={className} style={{ maxWidth: 220, ...style }}>
            <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{name}</span>
          </Button>
        )}
      </Dropdown>
      <CreditsDialog
        open={creditsOpen}
        onClose={() => setCreditsOpen(false)}
        summary={credit.summary}
        error={credit.error}
        refresh={credit.refresh}
        page={page}
        setPage={setPage}
      />
      <StorageDialog open={storageOpen} onClose={() => setStorageOpen(false)} />
    </>
  );
}

function MenuRow({ text, extra }: { text: string; extra: React.ReactNode }) {
  return (
    <div style={{ display: 'flex', justifyContent: 'space-between', gap: 24, minWidth: 200 }}>
      <span>{text}</span>
      {extra != null ? <span className="menu-extra">{extra}</span> : null}
    </div>
  );
}
