// Choosing files of the library, with an upload of local files into it.
import './media.css';
import { FileOutlined, FileTextOutlined, PictureOutlined, SoundOutlined, VideoCameraOutlined } from '@ant-design/icons';
import { Alert, Button, Input, Modal, Spin } from 'antd';
import { useEffect, useMemo, useRef, useState } from 'react';
import { api, posterUrl, rawFileUrl } from '../api/client';
import { LibraryPreview } from './LibraryPreview';
import { libraryFileKind, sizeLabel, type LibraryFileKind } from './file_kinds';
import type { PickedFile } from './importer';
import { finite, text } from '../util/read';

export const PICKER_TITLE = '从资源中选择';
export const LOAD_FAILED = '加载资源失败';
export const SEARCH_PLACEHOLDER = '搜索资源文件';
export const NOTHING_TO_CHOOSE = '当前没有可选的资源文件';
export const ALREADY_ADDED = '已添加';
export const UPLOAD_FILES = '上传文件';
export const TYPE_REFUSED = '文件类型不支持';
export const TYPE_REFUSED_TEXT = '所选文件中包含当前不支持导入的类型，请移除后再试。';
export const UPLOAD_FAILED = '上传失败';
export const UPLOAD_FAILED_TEXT = '资源文件上传失败，请稍后重试。';
export const CONFIRM_ADD = '确认添加';

export interface LibraryFile {
  id: string;
  name: string;
  mime: string;
  size?: number;
  created_at: string;
}

// The library list as loomhall gives it; entries without an id are left out.
export function libraryFiles(raw: unknown): LibraryFile[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((r: unknown) => {
    if (!r || typeof r !== 'object') return [];
    const o = r as Record<string, unknown>;
    const id = text(o.id);
    if (!id) return [];
    const size = finite(o.size);
    return [{ id, name: text(o.name), mime: text(o.mime), size, created_at: text(o.created_at) }];
  });
}

// What the list shows: allowed, matching the search, newest first.
export function shownFiles(files: readonly LibraryFile[], search: string, accept: (f: LibraryFile) => boolean) {
  const q = search.trim().toLowerCase();
  return files
    .filter((f) => accept(f) && (!q || f.name.toLowerCase().includes(q)))
    .sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0));
}

// The editor takes images, videos and documents; audio has no place to go.
export const editorAccept = (f: { name: string; mime: string }) => libraryFileKind(f.name, f.mime) !== 'audio';

const KIND_ICONS: Record<LibraryFileKind, React.ReactNode> = {
  image: <PictureOutlined />,
  video: <VideoCameraOutlined />,
  audio: <SoundOutlined />,
  document: <FileTextOutlined />,
};

// A card's width in the grid, for the size a picture is decoded at.
const THUMB_WIDTH = 200;

function Thumb({ file, live }: { file: LibraryFile; live: boolean }) {
  const kind = libraryFileKind(file.name, file.mime);
  const [broken, setBroken] = useState(false);
  if (broken || (kind !== 'image' && kind !== 'video'))
    return <div className="resource-thumb-icon">{KIND_ICONS[kind] ?? <FileOutlined />}</div>;
  if (kind === 'image')
    return (
      <LibraryPreview
        url={rawFileUrl(file.id)}
        width={THUMB_WIDTH}
        active={live}
        className="resource-thumb-img"
        onError={() => setBroken(true)}
      />
    );
  return (
    <img
      className="resource-thumb-img"
      src={posterUrl(file.id)}
      alt=""
      loading="lazy"
      decoding="async"
      onError={() => setBroken(true)}
    />
  );
}

export interface ResourcePickerProps {
  open: boolean;
  existingIds?: ReadonlySet<string>;
  allowUpload?: boolean;
  accept: (f: { name: string; mime: string }) => boolean;
  onClose: () => void;
  onConfirm: (files: PickedFile[]) => void;
}

export function ResourcePickerDialog(p: ResourcePickerProps) {
  const [files, setFiles] = useState<LibraryFile[] | null>(null);
  const [loadError, setLoadError] = useState('');
  const [search, setSearch] = useState('');
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [uploading, setUploading] = useState(false);
  const [alert, setAlert] = useState<{ title: string; text: string } | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const { open } = p;

  const load = async () => {
    try {
      const list = libraryFiles(await api.listFiles());
      setFiles(list);
      setLoadError('');
      return list;
    } catch (err) {
      setLoadError(err instanceof Error ? err.message : String(err));
      setFiles([]);
      return null;
    }
  };
  const loadRef = useRef(load);
  loadRef.current = load;

  useEffect(() => {
    if (!open) return;
    setFiles(null);
    void loadRef.current();
  }, [open]);

  const shown = useMemo(() => (files ? shownFiles(files, search, p.accept) : []), [files, search, p.accept]);

  const close = () => {
    setSearch('');
    setChosen(new Set());
    setUploading(false);
    setAlert(null);
    p.onClose();
  };

  const toggle = (id: string) => {
    if (p.existingIds?.has(id)) return;
    setChosen((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  };

  const upload = async (list: File[]) => {
    setAlert(null);
    if (list.some((f) => !p.accept({ name: f.name, mime: f.type }))) {
      setAlert({ title: TYPE_REFUSED, text: TYPE_REFUSED_TEXT });
      return;
    }
    setUploading(true);
    const added: string[] = [];
    try {
      for (const f of list) added.push((await api.uploadFile(f)).id);
    } catch (err) {
      setAlert({ title: UPLOAD_FAILED, text: (err instanceof Error && err.message) || UPLOAD_FAILED_TEXT });
    }
    await load();
    if (added.length) setChosen((s) => new Set([...s, ...added]));
    setUploading(false);
  };

  const confirm = () => {
    const picked = shown
      .filter((f) => chosen.has(f.id))
      .map((f) => ({ fileId: f.id, name: f.name, mime: f.mime, size: f.size, requestUrl: rawFileUrl(f.id) }));
    close();
    p.onConfirm(picked);
  };

  return (
    <Modal
      open={open}
      title={PICKER_TITLE}
      width={920}
      onCancel={uploading ? undefined : close}
      maskClosable={!uploading}
      destroyOnHidden
      footer={
        <div className="resource-footer">
          <span>
            已选择 <b data-chosen-count="">{chosen.size}</b> 个文件
          </span>
          <Button onClick={close} disabled={uploading} autoInsertSpace={false}>
            取消
          </Button>
          <Button type="primary" onClick={confirm} disabled={uploading} autoInsertSpace={false}>
            {CONFIRM_ADD}
          </Button>
        </div>
      }
    >
      <div className="resource-head">
        <Input allowClear placeholder={SEARCH_PLACEHOLDER} value={search} onChange={(e) => setSearch(e.target.value)} />
        {p.allowUpload ? (
          <>
            <Button loading={uploading} onClick={() => input.current?.click()} autoInsertSpace={false}>
              {UPLOAD_FILES}
            </Button>
            <input
              ref={input}
              type="file"
              multiple
              hidden
              data-resource-upload=""
              onChange={(e) => {
                const list = [...(e.target.files ?? [])];
                e.target.value = '';
                if (list.length) void upload(list);
              }}
            />
          </>
        ) : null}
      </div>
      {alert ? <Alert type="error" showIcon title={alert.title} description={alert.text} /> : null}
      {loadError ? <Alert type="error" showIcon title={LOAD_FAILED} description={loadError} /> : null}
      {files === null ? (
        <div className="resource-loading">
          <Spin />
        </div>
      ) : shown.length === 0 ? (
        <div className="resource-empty">{NOTHING_TO_CHOOSE}</div>
      ) : (
        <div className="resource-grid" role="listbox" aria-multiselectable>
          {shown.map((f) => {
            const added = !!p.existingIds?.has(f.id);
            return (
              <button
                key={f.id}
                type="button"
                role="option"
                aria-selected={chosen.has(f.id)}
                disabled={added}
                className={`resource-card${chosen.has(f.id) ? ' is-chosen' : ''}`}
                data-file-id={f.id}
                onClick={() => toggle(f.id)}
              >
                <Thumb file={f} live={open} />
                <span className="resource-name">{f.name}</span>
                <span className="resource-size">{sizeLabel(f.size)}</span>
                {added ? <span className="resource-added">{ALREADY_ADDED}</span> : null}
              </button>
            );
          })}
        </div>
      )}
    </Modal>
  );
}
