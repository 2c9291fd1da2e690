// The dialog that lists the plugins and lets the user confirm, stop and remove them. Confirming
// records the SHA-256 of the exact text shown; only that text ever runs.
import { App as AntApp, Button, Modal, Space, Table, Tag, Typography } from 'antd';
import { useEffect, useState } from 'react';
import { useAuthStore } from '../stores/auth_store';
import { activateRecord, deactivatePlugin, usePluginHostStore } from './plugin_host';
import { restorePlugins, usePluginStore, type PluginRecord } from './plugin_store';
import {
  CANCEL,
  COLUMN_ID,
  COLUMN_NAME,
  COLUMN_SOURCE,
  COLUMN_STATE,
  COLUMN_VERSION,
  CONFIRM_ENABLE,
  DISABLE,
  HASH_PREFIX,
  MANAGER_TITLE,
  NO_PLUGINS,
  REMOVE,
  REMOVE_TITLE,
  RUN_TITLE,
  RUN_WARNING,
  SOURCE_STORED,
  STATE_DISABLED,
  STATE_ENABLED,
  STATE_FAILED_CHECK,
  STATE_PENDING,
} from './texts';
import { forgetPlugin, readTrust, sha256Hex, trustPlugin } from './trust';
import { usePluginManager } from './plugin_manager_state';
import { discoverPlugins, pluginsLoaded } from './plugin_loading';

export { openPluginManager, usePluginManager } from './plugin_manager_state';

// wide enough for 确认并启用 and 移除 side by side
const ACTIONS_WIDTH = 176;

type State = typeof STATE_ENABLED | typeof STATE_DISABLED | typeof STATE_PENDING | typeof STATE_FAILED_CHECK;

interface Row {
  key: string;
  id: string;
  name: string;
  version: string;
  source: string;
  state: State;
  hash: string;
  record?: PluginRecord;
}

// Enabled counts only with the confirmed hash of the text the record holds now. Stopped means
// the user once confirmed it; a plugin nobody has decided on waits for that.
export function stateOf(record: PluginRecord, hash: string, trusted: string | undefined): State {
  if (!record.enabled) return trusted === undefined ? STATE_PENDING : STATE_DISABLED;
  return trusted === hash ? STATE_ENABLED : STATE_PENDING;
}

function useRows(open: boolean): { rows: Row[]; refresh: () => void } {
  const plugins = usePluginStore((s) => s.plugins);
  const failed = usePluginHostStore((s) => s.failedChecks);
  const [rows, setRows] = useState<Row[]>([]);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!open) return;
    let live = true;
    void (async () => {
      const trust = await readTrust();
      const out: Row[] = [];
      for (const r of plugins) {
        const hash = await sha256Hex(r.source);
        out.push({
          key: r.id,
          id: r.id,
          name: r.name,
          version: r.version,
          source: r.url || SOURCE_STORED,
          state: stateOf(r, hash, trust[r.id]),
          hash,
          record: r,
        });
      }
      for (const f of failed)
        if (!out.some((o) => o.id === f.id))
          out.push({ key: `failed:${f.id}`, ...f, source: f.url, state: STATE_FAILED_CHECK, hash: '' });
      if (live) setRows(out);
    })();
    return () => {
      live = false;
    };
  }, [open, plugins, failed, tick]);
  return { rows, refresh: () => setTick((t) => t + 1) };
}

export function PluginManager() {
  const open = usePluginManager((s) => s.open);
  const user = useAuthStore((s) => s.user?.id);
  const { message } = AntApp.useApp();
  const [modal, holder] = Modal.useModal();
  const { rows, refresh } = useRows(open);

  useEffect(() => {
    if (!open || user === undefined) return;
    // discovery reads and hashes text only; nothing runs until confirmed
    void restorePlugins(String(user)).then(discoverPlugins);
  }, [open, user]);

  const confirmEnable = (row: Row) => {
    const record = row.record;
    if (!record) return;
    void modal.confirm({
      title: RUN_TITLE,
      okText: CONFIRM_ENABLE,
      cancelText: CANCEL,
      content: (
        <div data-plugin-confirm={row.id}>
          <p>
            {row.name}({row.id} {row.version})
          </p>
          <p>{RUN_WARNING}</p>
          <Typography.Text code data-plugin-hash>
            {HASH_PREFIX + row.hash}
          </Typography.Text>
        </div>
      ),
      onOk: async () => {
        await trustPlugin(record.id, row.hash);
        usePluginStore.getState().setEnabled(record.id, true);
        if (user !== undefined && pluginsLoaded(String(user))) {
          const latest = usePluginStore.getState().plugins.find((p) => p.id === record.id) ?? record;
          await activateRecord(latest).catch((err: unknown) => {
            void message.error(err instanceof Error ? err.message : String(err));
          });
        }
        refresh();
      },
    });
  };

  const disable = (row: Row) => {
    usePluginStore.getState().setEnabled(row.id, false);
    deactivatePlugin(row.id);
  };

  const remove = (row: Row) => {
    void modal.confirm({
      title: REMOVE_TITLE,
      content: row.name,
      okText: REMOVE,
      cancelText: CANCEL,
      okButtonProps: { danger: true },
      onOk: async () => {
        deactivatePlugin(row.id);
        usePluginStore.getState().remove(row.id);
        await forgetPlugin(row.id);
        refresh();
      },
    });
  };

  return (
    <Modal
      title={MANAGER_TITLE}
      open={open}
      onCancel={() => usePluginManager.setState({ open: false })}
      footer={null}
      width={820}
      destroyOnHidden
    >
      {holder}
      <Table<Row>
        size="small"
        pagination={false}
        rowKey="key"
        dataSource={rows}
        locale={{ emptyText: NO_PLUGINS }}
        onRow={(r) => ({ 'data-plugin-row': r.id }) as React.HTMLAttributes<HTMLElement>}
        columns={[
          { title: COLUMN_NAME, dataIndex: 'name' },
          { title: COLUMN_ID, dataIndex: 'id' },
          { title: COLUMN_VERSION, dataIndex: 'version' },
          { title: COLUMN_SOURCE, dataIndex: 'source', ellipsis: true },
          {
            title: COLUMN_STATE,
            dataIndex: 'state',
            render: (s: State) => (
              <Tag
                data-plugin-state
                color={s === STATE_ENABLED ? 'green' : s === STATE_FAILED_CHECK ? 'red' : undefined}
              >
                {s}
              </Tag>
            ),
          },
          {
            key: 'actions',
            // the source's ellipsis fixes the layout: without its own width this column gets an
            // equal share, too narrow for both buttons
            width: ACTIONS_WIDTH,
            render: (_: unknown, r: Row) =>
              r.record ? (
                <Space>
                  {r.state === STATE_ENABLED ? (
                    <Button size="small" onClick={() => disable(r)}>
                      {DISABLE}
                    </Button>
                  ) : (
                    <Button size="small" type="primary" onClick={() => confirmEnable(r)}>
                      {CONFIRM_ENABLE}
                    </Button>
                  )}
                  <Button size="small" danger onClick={() => remove(r)}>
                    {REMOVE}
                  </Button>
                </Space>
              ) : null,
          },
        ]}
      />
    </Modal>
  );
}
