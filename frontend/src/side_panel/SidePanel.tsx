// The resource panel at the editor's right edge: the canvas's elements to find and export, and
// the user's assets to insert.
import {
  AudioOutlined,
  ControlOutlined,
  FileOutlined,
  FileTextOutlined,
  GroupOutlined,
  PictureOutlined,
  VideoCameraOutlined,
} from '@ant-design/icons';
import { App as AntApp, Button, Checkbox, Input, Segmented, Tabs } from 'antd';
import { createStore, useStore, type StoreApi } from 'zustand';
import { drawnPictureUrl } from '../storage/drawn_size';
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from 'react';
import { loadableImageUrl } from '../canvas/nodes/media_urls';
import type { CanvasNode } from '../canvas/types';
import { choices } from '../canvas/choices';
import { confirmDialog } from '../shell/dialog_service';
import { NO_ASSETS, useAssetStore, type Asset } from '../stores/asset_store';
import { useProjectsStore } from '../stores/projects_store';
import { exportCanvasElements } from '../templates/package';
import { insertIntoCanvas, type InsertTarget } from './insert';
import {
  assetRows,
  elementRows,
  payloadOf,
  rowIcon,
  rowLine,
  rowTitle,
  type RowIcon,
  sameListing,
  tagChips,
  TYPE_FILTERS,
} from './panel_rules';
import { clampWidth, WIDTH_KEY, useSidePanelStore } from './side_panel_store';
import { browserStorage } from '../host/browser_storage';
import { decodesAsPicture, uploadImage, uploadMedia } from '../storage/media';
import { NotAPicture } from '../media/importer';
import { ADD, ADDED, ADDING, ADD_FAILED, ONLY_MEDIA, addAssetFiles } from './add_assets';
import { useVisibleRows } from '../util/windowed';
import './side_panel.css';
import { text as str } from '../util/read';

// every element row is this high, so the list draws only the rows in view
const ROW_HEIGHT = 52;
// a row's picture (side_panel.css)
const THUMB_WIDTH = 32;

export const GRIP = '调整右侧资源栏宽度';
export const TAB_CANVAS = '画布';
export const TAB_ASSETS = '资产';
export const SEARCH_NODES = '搜索节点';
export const ELEMENTS = '画布元素';
export const SELECT = '选择';
export const CANCEL = '取消';
export const FOCUS = '定位到节点';
export const NO_NODES = '画布暂无节点';
export const ALL = '全选';
export const NONE = '取消全选';
export const PICKED = (n: number) => `已选 ${n}`;
export const EXPORT = '导出选中';
export const EXPORTING = '正在导出选中元素…';
export const EXPORTED = (n: number) => `已导出 ${n} 个元素`;
export const EXPORT_FAILED = '导出失败，请重试';
export const PROJECT_TAB = '项目素材';
export const PUBLIC_TAB = '公共库';
export const SEARCH_PROJECT = '搜索项目素材';
export const SEARCH_ASSETS = '搜索资产';
export const ALL_TAGS = '全部';
export const INSERT = '插入画布';
export const REMOVE_ASK = '移除该资产?';
export const REMOVED = '资产已移除';
export const IMPORT_INSERT = '导入到项目并插入画布';
export const IMPORT_ONLY = '导入到项目';
export const IMPORTED_INSERTED = '已导入项目并插入画布';
export const IMPORTED = '已导入到项目素材';
export const IMPORT_FAILED = '导入失败';
export const EMPTY_PROJECT = '项目素材库为空,上传或生成的内容会自动归档到这里';
export const EMPTY = '暂无资产';
const GROUPS: [Asset['kind'], string][] = [
  ['image', '图片'],
  ['video', '视频'],
  ['text', '文本'],
];
const ROW_ICONS: Record<RowIcon, ReactNode> = {
  image: <PictureOutlined />,
  video: <VideoCameraOutlined />,
  audio: <AudioOutlined />,
  text: <FileTextOutlined />,
  config: <ControlOutlined />,
  group: <GroupOutlined />,
  file: <FileOutlined />,
};
const STATUS: Record<string, string> = { success: '#22c55e', loading: '#f59e0b', error: '#ef4444' };

export interface SidePanelProps {
  nodes: readonly CanvasNode[];
  selected: ReadonlySet<string>;
  focusNode: (id: string) => void;
  target: InsertTarget;
}

export const SidePanel = memo(function SidePanel(props: SidePanelProps) {
  const { panelOpen, panelMounted, panelClosing, width, setWidth } = useSidePanelStore();
  const drag = useRef<{ x: number; w: number } | null>(null);
  // the rows stay as they are while only places and sizes change (every frame of a drag)
  const listed = useRef(props.nodes);
  const nodes = useMemo(() => {
    if (!sameListing(listed.current, props.nodes)) listed.current = props.nodes;
    return listed.current;
  }, [props.nodes]);
  // the rows' nodes and selection reach the elements tab alone: the tabs around it and the assets
  // are not drawn again for them
  const { selected, focusNode, target } = props;
  const [rows] = useState(() => createStore<Listing>(() => ({ nodes, selected })));
  useLayoutEffect(() => rows.setState({ nodes, selected }), [rows, nodes, selected]);
  const tabs = useMemo(
    () => (
      <Tabs
        defaultActiveKey="canvas"
        items={[
          { key: 'canvas', label: TAB_CANVAS, children: <ElementsTab rows={rows} focusNode={focusNode} /> },
          { key: 'assets', label: TAB_ASSETS, children: <AssetsTab target={target} /> },
        ]}
      />
    ),
    [rows, focusNode, target],
  );
  if (!panelMounted) return null;
  const down = (e: ReactPointerEvent) => {
    drag.current = { x: e.clientX, w: width };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const move = (e: ReactPointerEvent) => {
    if (drag.current) setWidth(clampWidth(drag.current.w - (e.clientX - drag.current.x)));
  };
  const up = () => {
    if (!drag.current) return;
    drag.current = null;
    browserStorage.setItem(WIDTH_KEY, String(useSidePanelStore.getState().width));
  };
  return (
    <aside
      className={`side-panel${panelOpen ? ' open' : ''}${panelClosing ? ' closing' : ''}`}
      style={{ width: panelOpen ? width + 12 : 0 }}
      data-canvas-no-zoom
      data-side-panel
      data-width={width}
    >
      <div
        className="side-panel-grip"
        aria-label={GRIP}
        role="separator"
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
      />
      <div className="side-panel-inner" style={{ width: width + 12 }}>
        {tabs}
      </div>
    </aside>
  );
});

interface Listing {
  nodes: readonly CanvasNode[];
  selected: ReadonlySet<string>;
}

const ElementsTab = memo(function ElementsTab({
  rows: listing,
  focusNode,
}: { rows: StoreApi<Listing> } & Pick<SidePanelProps, 'focusNode'>) {
  const { nodes, selected } = useStore(listing);
  const { message } = AntApp.useApp();
  const [type, setType] = useState('all');
  const [search, setSearch] = useState('');
  const [picking, setPicking] = useState(false);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const rows = useMemo(() => elementRows(nodes, picking ? 'all' : type, search), [nodes, type, search, picking]);
  const allTicked = rows.length > 0 && rows.every((n) => ticked.has(n.id));
  const list = useRef<HTMLUListElement | null>(null);
  const drawn = useVisibleRows(list, '.side-panel-inner', ROW_HEIGHT, rows.length);
  const press = useCallback(
    (id: string) =>
      picking
        ? setTicked((s) => {
            const next = new Set(s);
            if (!next.delete(id)) next.add(id);
            return next;
          })
        : focusNode(id),
    [picking, focusNode],
  );
  const exportPicked = async () => {
    const list = nodes.filter((n) => ticked.has(n.id));
    setBusy(true);
    const done = message.loading(EXPORTING, 0);
    try {
      // a cancelled save dialog is the user's answer: the pick stays for another try
      if (!(await exportCanvasElements(list, `画布元素-${list.length}个`))) return;
      void message.success(EXPORTED(list.length));
      setPicking(false);
      setTicked(new Set());
    } catch {
      void message.error(EXPORT_FAILED);
    } finally {
      done();
      setBusy(false);
    }
  };
  const togglePicking = useCallback(() => {
    setTicked(new Set());
    setPicking((p) => !p);
  }, []);
  return (
    <div className="side-panel-tab">
      <ElementsHead
        search={search}
        onSearch={setSearch}
        count={rows.length}
        picking={picking}
        onTogglePicking={togglePicking}
        type={type}
        onType={setType}
      />
      {rows.length === 0 ? <p>{NO_NODES}</p> : null}
      <ul
        ref={list}
        className="side-panel-rows"
        style={{
          paddingTop: drawn.first * ROW_HEIGHT,
          paddingBottom: (rows.length - drawn.end) * ROW_HEIGHT,
          ['--row-height' as string]: `${ROW_HEIGHT}px`,
        }}
      >
        {rows.slice(drawn.first, drawn.end).map((n) => (
          <ElementRow
            key={n.id}
            node={n}
            on={picking ? ticked.has(n.id) : selected.has(n.id)}
            picking={picking}
            onPress={press}
          />
        ))}
      </ul>
      {picking ? (
        <div className="side-panel-foot">
          <Button
            size="small"
            onClick={() => setTicked(allTicked ? new Set() : new Set(rows.map((n) => n.id)))}
            autoInsertSpace={false}
          >
            {allTicked ? NONE : ALL}
          </Button>
          <span>{PICKED(ticked.size)}</span>
          <Button
            size="small"
            type="primary"
            disabled={!ticked.size || busy}
            onClick={() => void exportPicked()}
            autoInsertSpace={false}
          >
            {EXPORT}
          </Button>
        </div>
      ) : null}
    </div>
  );
});

// The search, the count and the filters: drawn again only when one of them changes, not for each
// change of the canvas's nodes.
const TYPE_CHOICES = choices(TYPE_FILTERS.map(([value, label]) => ({ value, label })));
const ElementsHead = memo(function ElementsHead(p: {
  search: string;
  onSearch: (s: string) => void;
  count: number;
  picking: boolean;
  onTogglePicking: () => void;
  type: string;
  onType: (t: string) => void;
}) {
  return (
    <>
      <Input placeholder={SEARCH_NODES} value={p.search} onChange={(e) => p.onSearch(e.target.value)} allowClear />
      <div className="side-panel-head">
        <strong>
          {ELEMENTS}
          {p.count ? ` ${p.count}` : ''}
        </strong>
        <Button size="small" onClick={p.onTogglePicking} autoInsertSpace={false}>
          {p.picking ? CANCEL : SELECT}
        </Button>
      </div>
      {p.picking ? null : (
        <Segmented size="small" value={p.type} onChange={(v) => p.onType(String(v))} options={TYPE_CHOICES} />
      )}
    </>
  );
});

// One row; drawn again only when what it shows changes.
const ElementRow = memo(function ElementRow({
  node: n,
  on,
  picking,
  onPress,
}: {
  node: CanvasNode;
  on: boolean;
  picking: boolean;
  onPress: (id: string) => void;
}) {
  const m = n.metadata ?? {};
  const img = n.type === 'image' && typeof m.content === 'string' ? loadableImageUrl(m.content) : null;
  return (
    <li
      className={on ? 'on' : undefined}
      title={picking ? undefined : FOCUS}
      data-element-row={n.id}
      onClick={() => onPress(n.id)}
    >
      {picking ? <Checkbox checked={on} /> : null}
      {img ? (
        <img src={drawnPictureUrl(img, THUMB_WIDTH)} alt="" className="side-panel-thumb" />
      ) : (
        <span className="side-panel-thumb side-panel-icon" data-row-icon={rowIcon(n.type)} aria-hidden>
          {ROW_ICONS[rowIcon(n.type)]}
        </span>
      )}
      <span className="side-panel-text">
        <span>{rowTitle(n)}</span>
        <span className="side-panel-line">{rowLine(n)}</span>
      </span>
      {STATUS[m.status ?? ''] ? (
        <span className="side-panel-dot" style={{ background: STATUS[m.status ?? ''] }} />
      ) : null}
    </li>
  );
});

function AssetsTab({ target }: { target: InsertTarget }) {
  const { message } = AntApp.useApp();
  const projectId = useProjectsStore((s) => s.current?.projectId ?? '');
  const [tab, setTab] = useState<'project' | 'public'>('project');
  const onProject = !!projectId && tab === 'project';
  const assets = useAssetStore((s) => (onProject ? (s.projectAssets[projectId] ?? NO_ASSETS) : s.assets));
  const [search, setSearch] = useState('');
  const [tag, setTag] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const picker = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    const store = useAssetStore.getState();
    if (onProject) void store.refreshProject(projectId).catch(() => undefined);
    else void Promise.resolve(store.ensureLoaded()).catch(() => undefined);
  }, [onProject, projectId]);
  const shown = assetRows(assets, search, tag);
  const insert = (a: Asset) => void insertIntoCanvas(payloadOf(a), target);
  const remove = async (a: Asset) => {
    if (!(await confirmDialog(REMOVE_ASK, { confirmLabel: '移除', danger: true, cancelLabel: CANCEL }))) return;
    await useAssetStore.getState().removeAsset(a.id);
    void message.success(REMOVED);
  };
  const importIt = async (a: Asset, andInsert: boolean) => {
    setBusy(a.id);
    try {
      const [first] = await useAssetStore.getState().importToProject(projectId, [a.id]);
      if (andInsert) insert(first ?? a);
      void message.success(andInsert ? IMPORTED_INSERTED : IMPORTED);
    } catch (err) {
      void message.error(err instanceof Error && err.message ? err.message : IMPORT_FAILED);
    } finally {
      setBusy(null);
    }
  };
  const add = async (files: File[]) => {
    if (!files.length) return;
    setAdding(true);
    const done = message.loading(ADDING, 0);
    try {
      // the public tab of a project adds to the public library, not to the project
      const n = await addAssetFiles(files, onProject ? projectId : null, {
        uploadImage,
        uploadMedia,
        addAsset: (a) => useAssetStore.getState().addAsset(a),
        decodesAsPicture,
      });
      if (n > 0) void message.success(ADDED(n));
      else void message.warning(ONLY_MEDIA);
    } catch (err) {
      void message.error(err instanceof NotAPicture ? err.message : ADD_FAILED);
    } finally {
      done();
      setAdding(false);
      if (picker.current) picker.current.value = '';
    }
  };
  return (
    <div className="side-panel-tab">
      <div className="side-panel-add">
        {projectId ? (
          <Segmented
            size="small"
            value={tab}
            onChange={(v) => setTab(v)}
            options={choices([
              { value: 'project', label: PROJECT_TAB },
              { value: 'public', label: PUBLIC_TAB },
            ])}
          />
        ) : null}
        <Button size="small" disabled={adding} onClick={() => picker.current?.click()} autoInsertSpace={false}>
          {ADD}
        </Button>
        <input
          ref={picker}
          type="file"
          multiple
          accept="image/*,video/*"
          hidden
          data-upload="side-panel-assets"
          onChange={(e) => void add([...(e.target.files ?? [])])}
        />
      </div>
      <Input
        placeholder={onProject ? SEARCH_PROJECT : SEARCH_ASSETS}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        allowClear
      />
      <div className="side-panel-tags">
        {[null, ...tagChips(assets)].map((t) => (
          <Button
            key={t ?? ''}
            size="small"
            type={tag === t ? 'primary' : 'default'}
            onClick={() => setTag(tag === t || t === null ? null : t)}
          >
            {t ?? ALL_TAGS}
          </Button>
        ))}
      </div>
      {shown.length === 0 ? <p>{onProject ? EMPTY_PROJECT : EMPTY}</p> : null}
      {GROUPS.map(([kind, label]) => {
        const list = shown.filter((a) => a.kind === kind);
        if (!list.length) return null;
        return (
          <details key={kind} open>
            <summary>
              {label} {list.length}
            </summary>
            {list.map((a) => (
              <div key={a.id} className="side-panel-card" data-asset-id={a.id}>
                <AssetCover asset={a} />
                <span>{a.title}</span>
                {projectId && !onProject ? (
                  <>
                    <Button
                      size="small"
                      loading={busy === a.id}
                      onClick={() => void importIt(a, true)}
                      autoInsertSpace={false}
                    >
                      {IMPORT_INSERT}
                    </Button>
                    <Button
                      size="small"
                      loading={busy === a.id}
                      onClick={() => void importIt(a, false)}
                      autoInsertSpace={false}
                    >
                      {IMPORT_ONLY}
                    </Button>
                  </>
                ) : (
                  <>
                    <Button size="small" onClick={() => insert(a)} autoInsertSpace={false}>
                      {INSERT}
                    </Button>
                    <Button size="small" danger onClick={() => void remove(a)} autoInsertSpace={false}>
                      移除
                    </Button>
                  </>
                )}
              </div>
            ))}
          </details>
        );
      })}
    </div>
  );
}

// Texts are shown as text; pictures load only from where the page may load them.
function AssetCover({ asset }: { asset: Asset }) {
  const d = asset.data;
  if (asset.kind === 'text') return <p className="side-panel-cover-text">{str(d.content)}</p>;
  const cover = loadableImageUrl(asset.coverUrl || (asset.kind === 'image' ? str(d.dataUrl) : ''));
  if (cover) return <img src={cover} alt="" className="side-panel-cover" />;
  const video = asset.kind === 'video' ? loadableImageUrl(str(d.url)) : null;
  return video ? <video src={`${video}#t=0.1`} muted className="side-panel-cover" /> : null;
}
