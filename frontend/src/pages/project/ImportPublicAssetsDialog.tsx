// Copies chosen assets of the public library into a project's folder.
import { messageOr } from '../../util/read';
import { CheckCircleFilled } from '@ant-design/icons';
import { App, Empty, Input, Modal, Spin } from 'antd';
import { useEffect, useMemo, useState } from 'react';
import { useAssetStore, type Asset } from '../../stores/asset_store';
import { AssetThumbnail } from './AssetThumbnail';
import {
  CANCEL,
  IMPORT_FAILED,
  IMPORT_OK,
  IMPORT_SEARCH,
  IMPORT_TEXT,
  IMPORT_TITLE,
  PICK_FIRST,
  PUBLIC_EMPTY,
  importCount,
  imported,
} from './project_texts';
import './project.css';

export interface ImportPublicAssetsDialogProps {
  projectId: string;
  open: boolean;
  onClose: () => void;
  onImported?: (assets: Asset[]) => void;
}

export function matchesTitleOrTags(asset: Asset, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [asset.title, ...asset.tags].join(' ').toLowerCase().includes(q);
}

export function ImportPublicAssetsDialog({ projectId, open, onClose, onImported }: ImportPublicAssetsDialogProps) {
  const { message } = App.useApp();
  const assets = useAssetStore((s) => s.assets);
  const hydrated = useAssetStore((s) => s.hydrated);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [query, setQuery] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!open) return;
    setSelected(new Set());
    void useAssetStore.getState().refresh();
  }, [open]);

  const shown = useMemo(() => assets.filter((a) => matchesTitleOrTags(a, query)), [assets, query]);

  const toggle = (id: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const ok = async () => {
    if (!selected.size) {
      void message.warning(PICK_FIRST);
      return;
    }
    setBusy(true);
    try {
      const copies = await useAssetStore.getState().importToProject(projectId, [...selected]);
      void message.success(imported(copies.length || selected.size));
      onImported?.(copies);
      onClose();
    } catch (err) {
      void message.error(messageOr(err, IMPORT_FAILED));
    } finally {
      setBusy(false);
    }
  };

  let body;
  if (!hydrated) body = <Spin className="import-spin" />;
  else if (!shown.length) body = <Empty description={PUBLIC_EMPTY} />;
  else
    body = (
      <div className="import-grid">
        {shown.map((a) => {
          const on = selected.has(a.id);
          return (
            <button
              key={a.id}
              type="button"
              className={on ? 'import-tile chosen' : 'import-tile'}
              aria-pressed={on}
              data-asset-id={a.id}
              onClick={() => toggle(a.id)}
            >
              <AssetThumbnail asset={a} />
              <span className="import-tile-title">{a.title}</span>
              <CheckCircleFilled className="import-check" />
            </button>
          );
        })}
      </div>
    );

  return (
    <Modal
      open={open}
      title={IMPORT_TITLE}
      width={820}
      okText={selected.size ? importCount(selected.size) : IMPORT_OK}
      cancelText={CANCEL}
      confirmLoading={busy}
      onOk={() => void ok()}
      onCancel={onClose}
    >
      <p>{IMPORT_TEXT}</p>
      <Input.Search
        placeholder={IMPORT_SEARCH}
        allowClear
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        className="import-search"
      />
      {body}
    </Modal>
  );
}
