// The account's cloud drive: its files, filtered and paged, previewed, copied into the public
// library or a project, and deleted.
import { AudioOutlined, FileOutlined, FileTextOutlined, PictureOutlined, VideoCameraOutlined } from '@ant-design/icons';
import { App, Button, Empty, Input, Pagination, Popconfirm, Result, Select, Spin, Tag } from 'antd';
import dayjs from 'dayjs';
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/client';
import { formatStorageBytes, refreshStorageInfo, storageApps, useStorageInfo } from '../account_info';
import {
  CANCEL,
  CLOUD_ALL_APPS,
  CLOUD_DELETED,
  CLOUD_DELETE_FAILED,
  CLOUD_DELETE_TEXT,
  CLOUD_DELETE_TITLE,
  CLOUD_EMPTY,
  CLOUD_IMPORT_FAILED,
  CLOUD_READ_FAILED,
  CLOUD_SEARCH,
  DELETE,
  IMPORTED_TO_PUBLIC,
  IN_LIBRARY,
  IN_PROJECT,
  KIND_ALL,
  KIND_AUDIO,
  KIND_IMAGE,
  KIND_TEXT,
  KIND_VIDEO,
  RETRY,
  TO_LIBRARY,
  TO_PROJECT,
  importedToProject,
} from './asset_texts';
import { forgetPreview, useCloudPreviewUrl } from './cloud_preview';
import { isRecord, messageOr, text } from '../../util/read';

export const CLOUD_PAGE_SIZE = 24;

export interface CloudFile {
  id: string;
  name: string;
  mime: string;
  kind: string;
  app: string;
  size: number;
  createdAt: string;
  inLibrary: boolean;
  localFileId: string;
}

export function cloudFileOf(raw: unknown): CloudFile | null {
  if (!isRecord(raw) || typeof raw.id !== 'string') return null;
  return {
    id: raw.id,
    name: text(raw.name),
    mime: text(raw.mime),
    kind: text(raw.kind),
    app: text(raw.app),
    size: typeof raw.size === 'number' ? raw.size : 0,
    createdAt: text(raw.created_at),
    inLibrary: raw.in_library === true,
    localFileId: text(raw.local_file_id),
  };
}

const PREVIEWED = new Set(['image', 'video', 'audio']);

function KindIcon({ kind }: { kind: string }) {
  if (kind === 'image') return <PictureOutlined />;
  if (kind === 'video') return <VideoCameraOutlined />;
  if (kind === 'audio') return <AudioOutlined />;
  if (kind === 'text') return <FileTextOutlined />;
  return <FileOutlined />;
}

function Preview({ file }: { file: CloudFile }) {
  const { ref, url, failed } = useCloudPreviewUrl(file.id, PREVIEWED.has(file.kind));
  const [broken, setBroken] = useState(false);
  let content;
  if (!url || failed || broken) content = <KindIcon kind={file.kind} />;
  else if (file.kind === 'image')
    content = (
      <img
        src={url}
        alt=""
        onError={() => {
          forgetPreview(file.id);
          setBroken(true);
        }}
      />
    );
  else if (file.kind === 'video') content = <video src={url} controls preload="metadata" />;
  else content = <audio src={url} controls preload="metadata" />;
  return (
    <div ref={ref} className="cloud-preview">
      {content}
    </div>
  );
}

export interface CloudDriveBrowserProps {
  projectId?: string;
  projectTitle?: string;
  onImported?: () => void;
}

interface Filters {
  app: string;
  kind: string;
  q: string;
  page: number;
}

export function CloudDriveBrowser({ projectId, projectTitle, onImported }: CloudDriveBrowserProps) {
  const { message } = App.useApp();
  const { info } = useStorageInfo();
  const [filters, setFilters] = useState<Filters>({ app: '', kind: '', q: '', page: 1 });
  const [search, setSearch] = useState('');
  const [files, setFiles] = useState<CloudFile[] | null>(null);
  const [total, setTotal] = useState(0);
  const [error, setError] = useState('');
  const [seq, setSeq] = useState(0);
  const [busy, setBusy] = useState<string | null>(null);
  const latest = useRef(0);

  // A new choice of library starts again from the first page.
  useEffect(() => {
    setFilters((f) => ({ ...f, page: 1 }));
  }, [projectId]);

  useEffect(() => {
    const mine = ++latest.current;
    api
      .listCloudFiles({
        app: filters.app,
        kind: filters.kind,
        q: filters.q,
        page: filters.page,
        pageSize: CLOUD_PAGE_SIZE,
        projectId,
      })
      .then(
        (reply) => {
          if (mine !== latest.current) return;
          const items = isRecord(reply) && Array.isArray(reply.items) ? reply.items : [];
          setFiles(items.map(cloudFileOf).filter((f): f is CloudFile => f !== null));
          setTotal(isRecord(reply) && typeof reply.total === 'number' ? reply.total : 0);
          setError('');
        },
        (err: unknown) => {
          if (mine !== latest.current) return;
          setError(messageOr(err, CLOUD_READ_FAILED));
        },
      );
  }, [filters, projectId, seq]);

  const apps = storageApps(info?.usage_by_app ?? {});
  const appLabel = (key: string) => apps.find((a) => a.key === key)?.label ?? key;

  const importFile = async (f: CloudFile) => {
    setBusy(f.id);
    try {
      const records = await api.importFromCloud([{ id: f.id, name: f.name, mime: f.mime }], projectId || undefined);
      const first = Array.isArray(records) && isRecord(records[0]) ? text(records[0].id) : '';
      setFiles((list) => (list ?? []).map((x) => (x.id === f.id ? { ...x, inLibrary: true, localFileId: first } : x)));
      void message.success(projectId ? importedToProject(projectTitle ?? '') : IMPORTED_TO_PUBLIC);
      onImported?.();
    } catch (err) {
      void message.error(messageOr(err, CLOUD_IMPORT_FAILED));
    } finally {
      setBusy(null);
    }
  };

  const deleteFile = async (f: CloudFile) => {
    try {
      await api.deleteCloudFile(f.id);
      void message.success(CLOUD_DELETED);
      setSeq((n) => n + 1);
      void refreshStorageInfo();
    } catch (err) {
      void message.error(messageOr(err, CLOUD_DELETE_FAILED));
    }
  };

  let body;
  if (error)
    body = (
      <Result status="warning" title={error} extra={<Button onClick={() => setSeq((n) => n + 1)}>{RETRY}</Button>} />
    );
  else if (!files) body = <Spin className="cloud-spin" />;
  else if (!files.length) body = <Empty description={CLOUD_EMPTY} />;
  else
    body = (
      <div className="cloud-grid">
        {files.map((f) => (
          <div key={f.id} className="cloud-card" data-cloud-id={f.id}>
            <Preview file={f} />
            <div className="cloud-card-body">
              <strong className="cloud-name" title={f.name}>
                {f.name}
              </strong>
              <div className="cloud-meta">
                <Tag>{appLabel(f.app)}</Tag>
                <span>{formatStorageBytes(f.size)}</span>
                <span>{f.createdAt ? dayjs(f.createdAt).format('YYYY-MM-DD') : ''}</span>
              </div>
              <div className="cloud-actions">
                {f.inLibrary ? (
                  <Button size="small" disabled>
                    {projectId ? IN_PROJECT : IN_LIBRARY}
                  </Button>
                ) : (
                  <Button size="small" type="primary" loading={busy === f.id} onClick={() => void importFile(f)}>
                    {projectId ? TO_PROJECT : TO_LIBRARY}
                  </Button>
                )}
                <Popconfirm
                  title={CLOUD_DELETE_TITLE}
                  description={CLOUD_DELETE_TEXT}
                  okText={DELETE}
                  okButtonProps={{ danger: true }}
                  cancelText={CANCEL}
                  onConfirm={() => void deleteFile(f)}
                >
                  <Button size="small" danger>
                    {DELETE}
                  </Button>
                </Popconfirm>
              </div>
            </div>
          </div>
        ))}
      </div>
    );

  return (
    <div className="cloud-browser">
      <div className="asset-toolbar">
        <Select
          className="cloud-app-choice"
          value={filters.app}
          onChange={(app) => setFilters((f) => ({ ...f, app, page: 1 }))}
          options={[{ value: '', label: CLOUD_ALL_APPS }, ...apps.map((a) => ({ value: a.key, label: a.label }))]}
        />
        <Select
          className="cloud-kind-choice"
          value={filters.kind}
          onChange={(kind) => setFilters((f) => ({ ...f, kind, page: 1 }))}
          options={[
            { value: '', label: KIND_ALL },
            { value: 'image', label: KIND_IMAGE },
            { value: 'video', label: KIND_VIDEO },
            { value: 'audio', label: KIND_AUDIO },
            { value: 'text', label: KIND_TEXT },
          ]}
        />
        <Input.Search
          className="cloud-search"
          placeholder={CLOUD_SEARCH}
          allowClear
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          onSearch={(q) => setFilters((f) => ({ ...f, q: q.trim(), page: 1 }))}
        />
      </div>
      {body}
      {total > CLOUD_PAGE_SIZE ? (
        <Pagination
          className="asset-pagination"
          current={filters.page}
          pageSize={CLOUD_PAGE_SIZE}
          total={total}
          showSizeChanger={false}
          onChange={(page) => setFilters((f) => ({ ...f, page }))}
        />
      ) : null}
    </div>
  );
}
