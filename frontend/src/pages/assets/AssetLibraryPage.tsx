// The asset library outside any canvas: the public library or a project's, on this machine or
// in the account's cloud drive.
import { CloudUploadOutlined, ImportOutlined } from '@ant-design/icons';
import { App, Button, Empty, Input, Pagination, Segmented, Select } from 'antd';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api, UPLOAD_LIMIT_BYTES } from '../../api/client';
import { saveBlobAs } from '../../storage/save_blob';
import { textContentOf, useAssetStore, type Asset } from '../../stores/asset_store';
import { useProjectsStore } from '../../stores/projects_store';
import { confirmDialog } from '../../shell/dialog_service';
import { formatStorageBytes, refreshStorageInfo, useStorageInfo } from '../account_info';
import { messageWithoutStatus } from '../outside';
import { useQuietHoverWhileScrolling } from '../scroll_hover';
import { ImportPublicAssetsDialog } from '../project/ImportPublicAssetsDialog';
import { StorageDialog } from '../StorageDialog';
import { AssetCard, type AssetActions } from './AssetCard';
import { AssetDrawer } from './AssetDrawer';
import { AssetEditorDialog } from './AssetEditorDialog';
import { PAGE_SIZES, downloadName, filterAssets, pageWithin, type KindFilter } from './asset_rules';
import {
  ADD,
  CANCEL,
  COPIED,
  DELETE,
  DELETED,
  DELETE_FAILED,
  DELETE_TITLE,
  DOWNLOAD_FAILED,
  EXPORT,
  EXPORT_FAILED,
  EXPORT_NAME,
  IMPORT,
  IMPORT_FAILED,
  IMPORT_PUBLIC,
  IMPORT_TARGET,
  KIND_ALL,
  KIND_IMAGE,
  KIND_TEXT,
  KIND_VIDEO,
  LIBRARY_PROJECT_PREFIX,
  LIBRARY_PUBLIC,
  LINE_CLOUD,
  LINE_PROJECT,
  LINE_PUBLIC,
  NOTHING_FOUND,
  NOTHING_TO_EXPORT,
  QUOTA_TEXT,
  SEARCH_PLACEHOLDER,
  SOURCE_CLOUD,
  SOURCE_LOCAL,
  STORAGE_PREFIX,
  TITLE_CLOUD,
  TITLE_PUBLIC,
  UPLOAD_ALL,
  UPLOAD_FAILED,
  deleteText,
  importedCount,
  importProgress,
  importStopped,
  tooLargeToUpload,
  unreadable,
  uploadFailures,
  uploaded,
} from './asset_texts';
import { exportAssets, readAssetZip, TooLargeToUpload, type ImportedAsset } from './asset_zip';
import { storeImportedAssets, type LibraryFile } from './asset_import';
import { offThread } from './zip_inflate';
import { CloudDriveBrowser } from './CloudDriveBrowser';
import './assets.css';
import { isRecord, text } from '../../util/read';

const NO_ASSETS: Asset[] = [];

// The cloud upload's reply in messages: what went up, what failed and whether space ran out.
export function uploadOutcome(reply: unknown): { ok: number; failed: number; firstError: string; full: boolean } {
  const results = isRecord(reply) && Array.isArray(reply.results) ? reply.results : [];
  let ok = 0;
  const errors: string[] = [];
  for (const r of results) {
    const error = isRecord(r) ? text(r.error) : '';
    if (error) errors.push(error);
    else ok += 1;
  }
  return { ok, failed: errors.length, firstError: errors[0] ?? '', full: errors.some((e) => e.includes(QUOTA_TEXT)) };
}

export default function AssetLibraryPage() {
  const { message } = App.useApp();
  const projects = useProjectsStore((s) => s.projects);
  const publicAssets = useAssetStore((s) => s.assets);
  const [library, setLibrary] = useState('');
  const [source, setSource] = useState<'local' | 'cloud'>('local');
  const listed = useAssetStore((s) => (library ? s.projectAssets[library] : s.assets));
  const { info, refresh: refreshStorage } = useStorageInfo();
  const [kind, setKind] = useState<KindFilter>('all');
  const [query, setQuery] = useState('');
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(10);
  const [busyIds, setBusyIds] = useState<Set<string>>(new Set());
  const [viewing, setViewing] = useState<Asset | null>(null);
  const [editor, setEditor] = useState<{ asset: Asset | null; content: string } | null>(null);
  const [importingPublic, setImportingPublic] = useState(false);
  const [storageOpen, setStorageOpen] = useState(false);
  const zipPicker = useRef<HTMLInputElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  useQuietHoverWhileScrolling(grid);

  useEffect(() => {
    void useAssetStore.getState().ensureLoaded();
    void useProjectsStore.getState().ensureLoaded();
  }, []);
  // The storage figures follow the number of public assets (and are read once on arrival).
  useEffect(() => {
    void refreshStorage();
  }, [publicAssets.length, refreshStorage]);

  useEffect(() => {
    if (!library) return;
    void useAssetStore.getState().refreshProject(library);
    useProjectsStore.getState().setCurrent({ projectId: library, canvasId: '' });
    return () => {
      const current = useProjectsStore.getState().current;
      if (current?.projectId === library && !current.canvasId) useProjectsStore.getState().setCurrent(null);
    };
  }, [library]);

  const project = library ? projects.find((p) => p.id === library) : undefined;
  const assets = listed ?? NO_ASSETS;
  const shown = useMemo(() => filterAssets(assets, kind, query), [assets, kind, query]);
  const current = pageWithin(page, shown.length, pageSize);
  useEffect(() => {
    if (current !== page) setPage(current);
  }, [current, page]);
  const pageItems = useMemo(
    () => shown.slice((current - 1) * pageSize, current * pageSize),
    [shown, current, pageSize],
  );

  const refreshLibrary = useCallback(async () => {
    const store = useAssetStore.getState();
    if (library) await store.refreshProject(library);
    else await store.refresh();
  }, [library]);

  const uploadToCloud = useCallback(
    async (ids: string[]) => {
      if (!ids.length) return;
      setBusyIds((s) => new Set([...s, ...ids]));
      try {
        const r = uploadOutcome(await api.uploadToCloud(ids));
        if (r.ok) void message.success(uploaded(r.ok));
        if (r.failed) void message.error(uploadFailures(r.failed, r.firstError));
        if (r.full) setStorageOpen(true);
      } catch (err) {
        const text = messageWithoutStatus(err, UPLOAD_FAILED);
        void message.error(text);
        if (text.includes(QUOTA_TEXT)) setStorageOpen(true);
      } finally {
        setBusyIds((s) => new Set([...s].filter((id) => !ids.includes(id))));
        void refreshStorageInfo();
        void refreshLibrary();
      }
    },
    [message, refreshLibrary],
  );

  const actions: AssetActions = useMemo(
    () => ({
      view: (a) => setViewing(a),
      edit: (a) => {
        if (a.kind !== 'text') return setEditor({ asset: a, content: '' });
        void textContentOf(a.id).then((content) => setEditor({ asset: a, content }));
      },
      copy: (a) => {
        void textContentOf(a.id).then(async (t) => {
          await navigator.clipboard.writeText(t);
          void message.success(COPIED);
        });
      },
      download: (a) => {
        const src = a.kind === 'image' ? text(a.data.dataUrl) : text(a.data.url);
        saveBlobAs(src, downloadName(a)).catch(
          (err: unknown) => void message.error(messageWithoutStatus(err, DOWNLOAD_FAILED)),
        );
      },
      upload: (a) => void uploadToCloud([a.id]),
      remove: (a) => {
        void confirmDialog(DELETE_TITLE, {
          message: deleteText(a.title, !!library),
          confirmLabel: DELETE,
          cancelLabel: CANCEL,
          danger: true,
        }).then(async (ok) => {
          if (!ok) return;
          try {
            await useAssetStore.getState().removeAsset(a.id);
            void message.success(DELETED);
          } catch (err) {
            void message.error(messageWithoutStatus(err, DELETE_FAILED));
          }
        });
      },
    }),
    [library, message, uploadToCloud],
  );

  const exportZip = async () => {
    const exportable = assets.filter((a) => a.kind === 'text' || a.kind === 'image' || a.kind === 'video');
    if (!exportable.length) {
      void message.warning(NOTHING_TO_EXPORT);
      return;
    }
    try {
      const { blob, skipped } = await exportAssets(exportable);
      const saved = await saveBlobAs(blob, EXPORT_NAME);
      if (saved && skipped) void message.warning(unreadable(skipped));
    } catch (err) {
      void message.error(messageWithoutStatus(err, EXPORT_FAILED));
    }
  };

  const importZip = async (file: File | undefined) => {
    if (!file) return;
    const key = 'asset-import';
    const show = (done: number, total: number) =>
      void message.loading({ key, content: importProgress(total ? done / total : 0), duration: 0 });
    show(0, 1);
    const inflater = offThread();
    let list: ImportedAsset[];
    try {
      list = await readAssetZip(file, { inflater, onProgress: (done, total) => show(done, total * 4) });
    } catch (err) {
      // The answer takes the progress notice's place.
      const content =
        err instanceof TooLargeToUpload
          ? tooLargeToUpload(err.title, formatStorageBytes(err.bytes), formatStorageBytes(UPLOAD_LIMIT_BYTES))
          : IMPORT_FAILED;
      void message.error({ key, content });
      return;
    } finally {
      inflater.close();
    }
    const projectId = library || undefined;
    const store = useAssetStore.getState();
    try {
      // Reading is the first quarter of the bar, storing the rest.
      const n = await storeImportedAssets(
        list,
        {
          listFiles: async () => (await api.listFiles(projectId)).filter(isRecord) as unknown as LibraryFile[],
          upload: async (f, onSent) =>
            (await api.uploadFile(f, undefined, (p) => onSent(p.loaded), undefined, projectId)).id,
          addAsset: (value) => store.addAsset(value),
          deleteFile: (id) => api.deleteFile(id),
          setMeta: (id, meta) => api.updateFileMeta(id, meta),
        },
        (done, total) => show(total + 3 * done, total * 4),
      );
      void message.success({ key, content: importedCount(n) });
    } catch (err) {
      void message.error({ key, content: importStopped(messageWithoutStatus(err, IMPORT_FAILED)) });
    } finally {
      void refreshLibrary();
    }
  };

  const storageKnown = info != null;
  const used = storageKnown ? Number(info.used_bytes) || 0 : 0;
  const quota = storageKnown ? Number(info.quota_bytes) || 0 : 0;
  const uploadable = assets.filter((a) => !a.cloudId).map((a) => a.id);
  const title = source === 'cloud' ? TITLE_CLOUD : project ? project.title : TITLE_PUBLIC;
  const line = source === 'cloud' ? LINE_CLOUD : project ? LINE_PROJECT : LINE_PUBLIC;

  return (
    <div className="asset-page" data-page="assets">
      <header className="asset-head">
        <h1>{title}</h1>
        <p>{line}</p>
        <div className="asset-head-bar">
          <Segmented<'local' | 'cloud'>
            value={source}
            onChange={(v) => setSource(v)}
            options={[
              { value: 'local', label: SOURCE_LOCAL },
              { value: 'cloud', label: SOURCE_CLOUD },
            ]}
          />
          <span className="asset-library-choice">
            {source === 'cloud' ? <span>{IMPORT_TARGET}</span> : null}
            <Select
              value={library}
              onChange={(v) => {
                setLibrary(v);
                setPage(1);
              }}
              options={[
                { value: '', label: LIBRARY_PUBLIC },
                ...projects
                  .filter((p) => !p.missing)
                  .map((p) => ({ value: p.id, label: LIBRARY_PROJECT_PREFIX + p.title })),
              ]}
            />
          </span>
          {source === 'local' && library ? (
            <Button icon={<ImportOutlined />} onClick={() => setImportingPublic(true)}>
              {IMPORT_PUBLIC}
            </Button>
          ) : null}
          {source === 'local' ? (
            <Button
              icon={<CloudUploadOutlined />}
              disabled={!uploadable.length}
              loading={busyIds.size > 0}
              onClick={() => void uploadToCloud(uploadable)}
            >
              {UPLOAD_ALL}
            </Button>
          ) : null}
          {storageKnown ? (
            <Button type="text" danger={used >= quota} onClick={() => setStorageOpen(true)}>
              {`${STORAGE_PREFIX}${formatStorageBytes(used)} / ${formatStorageBytes(quota)}`}
            </Button>
          ) : null}
        </div>
      </header>

      {source === 'cloud' ? (
        <CloudDriveBrowser
          projectId={library || undefined}
          projectTitle={project?.title}
          onImported={() => void refreshLibrary()}
        />
      ) : (
        <section className="asset-local">
          <div className="asset-toolbar">
            <Segmented<KindFilter>
              value={kind}
              onChange={(v) => {
                setKind(v);
                setPage(1);
              }}
              options={[
                { value: 'all', label: KIND_ALL },
                { value: 'text', label: KIND_TEXT },
                { value: 'image', label: KIND_IMAGE },
                { value: 'video', label: KIND_VIDEO },
              ]}
            />
            <Input.Search
              className="asset-search"
              placeholder={SEARCH_PLACEHOLDER}
              allowClear
              value={query}
              onChange={(e) => {
                setQuery(e.target.value);
                setPage(1);
              }}
            />
            <span className="asset-links">
              <Button type="link" onClick={() => void exportZip()}>
                {EXPORT}
              </Button>
              <Button type="link" onClick={() => zipPicker.current?.click()}>
                {IMPORT}
              </Button>
              <Button type="link" onClick={() => setEditor({ asset: null, content: '' })}>
                {ADD}
              </Button>
              <input
                ref={zipPicker}
                type="file"
                hidden
                accept="application/zip,.zip"
                data-upload="asset-zip"
                onChange={(e) => {
                  const f = e.target.files?.[0];
                  e.target.value = '';
                  void importZip(f);
                }}
              />
            </span>
          </div>
          {pageItems.length ? (
            <div className="asset-grid" ref={grid}>
              {pageItems.map((a) => (
                <AssetCard key={a.id} asset={a} uploading={busyIds.has(a.id)} actions={actions} />
              ))}
            </div>
          ) : (
            <Empty description={NOTHING_FOUND} />
          )}
          <Pagination
            className="asset-pagination"
            current={current}
            pageSize={pageSize}
            total={shown.length}
            pageSizeOptions={PAGE_SIZES}
            showSizeChanger
            onChange={(p, size) => {
              setPage(size !== pageSize ? 1 : p);
              setPageSize(size);
            }}
          />
        </section>
      )}

      <AssetDrawer
        asset={viewing}
        onClose={() => setViewing(null)}
        onCopy={actions.copy}
        onDownload={actions.download}
      />
      <AssetEditorDialog
        open={!!editor}
        asset={editor?.asset ?? null}
        content={editor?.content ?? ''}
        onClose={() => setEditor(null)}
      />
      {library ? (
        <ImportPublicAssetsDialog
          projectId={library}
          open={importingPublic}
          onClose={() => setImportingPublic(false)}
        />
      ) : null}
      <StorageDialog
        open={storageOpen}
        onClose={() => {
          setStorageOpen(false);
          void refreshStorage();
        }}
      />
    </div>
  );
}
