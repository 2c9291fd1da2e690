// The asset library of a project: its files, uploads into its folder, copies from the public
// library and deletes.
import { messageOr } from '../../util/read';
import {
  DeleteOutlined,
  FileOutlined,
  ImportOutlined,
  ReloadOutlined,
  SoundOutlined,
  UploadOutlined,
} from '@ant-design/icons';
import { App, Button, Empty, Popconfirm, Segmented, Spin } from 'antd';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { uploadDeduped } from '../../storage/media';
import { useAssetStore, type Asset, type AssetKind, type OtherFile } from '../../stores/asset_store';
import { AssetThumbnail } from './AssetThumbnail';
import { ImportPublicAssetsDialog } from './ImportPublicAssetsDialog';
import {
  ASSETS_EMPTY,
  ASSETS_HEADING,
  ASSET_DELETED,
  CANCEL,
  COUNT_SUFFIX,
  DELETE,
  DELETE_ASSET,
  DELETE_ASSET_TEXT,
  DELETE_ASSET_TITLE,
  DELETE_FAILED,
  IMPORT_PUBLIC,
  KIND_ALL,
  KIND_IMAGE,
  KIND_TEXT,
  KIND_VIDEO,
  REFRESH_ASSETS,
  UPLOAD,
  UPLOADED,
  UPLOADING,
  UPLOAD_FAILED,
} from './project_texts';

export const UPLOAD_ACCEPT = 'image/*,video/*,.md,.txt,text/plain,text/markdown';
const NO_ASSETS: Asset[] = [];
const NO_FILES: OtherFile[] = [];

// Uploads the files one after another into the project; a failure stops the rest, the files
// before it stay.
export async function uploadIntoProject(files: File[], projectId: string): Promise<void> {
  for (const f of files) await uploadDeduped(f, f, projectId);
}

export function ProjectAssets({ projectId, missing }: { projectId: string; missing: boolean }) {
  const { message } = App.useApp();
  const list = useAssetStore((s) => s.projectAssets[projectId]);
  const others = useAssetStore((s) => s.projectOtherFiles[projectId] ?? NO_FILES);
  const loading = useAssetStore((s) => !!s.projectLoading[projectId]);
  const [kind, setKind] = useState<'all' | AssetKind>('all');
  const [importing, setImporting] = useState(false);
  const [uploading, setUploading] = useState(false);
  const picker = useRef<HTMLInputElement>(null);

  useEffect(() => {
    void useAssetStore.getState().refreshProject(projectId);
  }, [projectId]);

  const assets = list ?? NO_ASSETS;
  const shown = useMemo(() => (kind === 'all' ? assets : assets.filter((a) => a.kind === kind)), [assets, kind]);

  const upload = async (files: File[]) => {
    if (!files.length) return;
    setUploading(true);
    const hide = message.loading(UPLOADING, 0);
    try {
      await uploadIntoProject(files, projectId);
      await useAssetStore.getState().refreshProject(projectId);
      void message.success(UPLOADED);
    } catch (err) {
      await useAssetStore.getState().refreshProject(projectId);
      void message.error(messageOr(err, UPLOAD_FAILED));
    } finally {
      hide();
      setUploading(false);
    }
  };

  const remove = async (id: string) => {
    try {
      await useAssetStore.getState().removeAsset(id);
      void message.success(ASSET_DELETED);
    } catch (err) {
      void message.error(messageOr(err, DELETE_FAILED));
    }
  };

  // every file of the project's index: its assets, then (under 全部) the files that are no asset
  const tile = (id: string, title: string, thumbnail: ReactNode) => (
    <div key={id} className="project-asset-tile" data-asset-id={id}>
      {thumbnail}
      <span className="project-asset-title">{title}</span>
      <Popconfirm
        title={DELETE_ASSET_TITLE}
        description={DELETE_ASSET_TEXT}
        okText={DELETE}
        okButtonProps={{ danger: true }}
        cancelText={CANCEL}
        disabled={missing}
        onConfirm={() => void remove(id)}
      >
        <Button
          className="project-asset-delete"
          size="small"
          danger
          aria-label={DELETE_ASSET}
          icon={<DeleteOutlined />}
          disabled={missing}
        />
      </Popconfirm>
    </div>
  );
  const count = assets.length + others.length;

  let body;
  if (!list && loading) body = <Spin className="project-assets-spin" />;
  else if (!count) body = <Empty description={ASSETS_EMPTY} />;
  else
    body = (
      <div className="project-asset-grid">
        {shown.map((a) => tile(a.id, a.title, <AssetThumbnail asset={a} />))}
        {kind === 'all'
          ? others.map((f) =>
              tile(
                f.id,
                f.title,
                <div className="asset-thumb asset-thumb-text" data-file-kind={f.kind}>
                  {f.kind === 'audio' ? <SoundOutlined /> : <FileOutlined />}
                </div>,
              ),
            )
          : null}
      </div>
    );

  return (
    <section className="project-assets">
      <div className="project-section-head">
        <h3>
          {ASSETS_HEADING}
          {list ? <span className="project-count">{count + COUNT_SUFFIX}</span> : null}
          <Button
            type="text"
            size="small"
            aria-label={REFRESH_ASSETS}
            icon={<ReloadOutlined spin={loading} />}
            onClick={() => void useAssetStore.getState().refreshProject(projectId)}
          />
        </h3>
        <span className="project-asset-buttons">
          <Button icon={<ImportOutlined />} disabled={missing} onClick={() => setImporting(true)}>
            {IMPORT_PUBLIC}
          </Button>
          <Button
            type="primary"
            icon={<UploadOutlined />}
            loading={uploading}
            disabled={missing}
            onClick={() => picker.current?.click()}
          >
            {UPLOAD}
          </Button>
          <input
            ref={picker}
            type="file"
            multiple
            hidden
            accept={UPLOAD_ACCEPT}
            data-upload="project-assets"
            onChange={(e) => {
              const files = [...(e.target.files ?? [])];
              e.target.value = '';
              void upload(files);
            }}
          />
        </span>
      </div>
      <Segmented<'all' | AssetKind>
        value={kind}
        onChange={(v) => setKind(v)}
        options={[
          { value: 'all', label: KIND_ALL },
          { value: 'image', label: KIND_IMAGE },
          { value: 'video', label: KIND_VIDEO },
          { value: 'text', label: KIND_TEXT },
        ]}
      />
      {body}
      <ImportPublicAssetsDialog projectId={projectId} open={importing} onClose={() => setImporting(false)} />
    </section>
  );
}
