// The editor's first header: the canvas menu, the run button, the libraries and the panel switch.
import './header.css';
import { App as AntApp, Button, Dropdown } from 'antd';
import { useCanvasStore } from '../../stores/canvas_store';
import { useSidePanelStore } from '../../side_panel/side_panel_store';
import { DEFAULT_PACKAGE_NAME, exportCanvasPackage } from '../../templates/package';
import { headerHooks, type LibraryKind } from './header_hooks';

export const MENU = '打开画布菜单';
export const EXPORT_CANVAS = '导出当前画布';
export const EXPORT_FILM = '导出成片(附 SRT 字幕)';
export const EXPORT_FILM_BURNT = '导出成片并烧录字幕';
export const SAVE_TEMPLATE = '另存为模板';
export const RUN = '运行工作流';
export const STOP = '停止运行';
export const LIBRARIES: [LibraryKind, string][] = [
  ['character', '角色库'],
  ['scene', '场景库'],
  ['prop', '道具库'],
];
export const PANEL_CLOSE = '收起资源栏';
export const PANEL_OPEN = '展开资源栏';
export const NO_CANVAS = '未找到当前画布';
export const TEMPLATE_SAVED = '已另存为模板,可在首页「从模板新建」使用';
export const EXPORTING = '正在导出当前画布…';
export const EXPORTED = '已导出当前画布';
export const EXPORT_FAILED = '导出失败，请重试';

export interface EditorHeaderProps {
  canvasId: string;
  directorMode: boolean;
  running: boolean;
  onRun: () => void;
  onStop: () => void;
}

export function EditorHeader({ canvasId, directorMode, running, onRun, onStop }: EditorHeaderProps) {
  const { message } = AntApp.useApp();
  const panelOpen = useSidePanelStore((s) => s.panelOpen);
  const toggle = useSidePanelStore((s) => s.toggle);
  const doc = () => useCanvasStore.getState().openProject(canvasId);
  const exportCanvas = async () => {
    const d = doc();
    if (!d) return void message.error(NO_CANVAS);
    const done = message.loading(EXPORTING, 0);
    try {
      await exportCanvasPackage([d], d.title || DEFAULT_PACKAGE_NAME);
      void message.success(EXPORTED);
    } catch {
      void message.error(EXPORT_FAILED);
    } finally {
      done();
    }
  };
  const saveTemplate = () => {
    const d = doc();
    if (!d) return void message.error(NO_CANVAS);
    if (useCanvasStore.getState().saveAsTemplate(canvasId, d.title)) void message.success(TEMPLATE_SAVED);
  };
  const items = [
    { key: 'export', label: EXPORT_CANVAS, onClick: () => void exportCanvas() },
    ...(directorMode
      ? [
          { key: 'film', label: EXPORT_FILM, onClick: () => void headerHooks.exportFilm?.(canvasId, false) },
          { key: 'burn', label: EXPORT_FILM_BURNT, onClick: () => void headerHooks.exportFilm?.(canvasId, true) },
        ]
      : []),
    { key: 'template', label: SAVE_TEMPLATE, onClick: saveTemplate },
  ];
  return (
    <div className="editor-header" data-editor-header>
      <Dropdown menu={{ items }} trigger={['click']}>
        <Button aria-label={MENU}>☰</Button>
      </Dropdown>
      <span className="editor-header-gap" />
      <Button
        type={running ? 'default' : 'primary'}
        danger={running}
        onClick={running ? onStop : onRun}
        autoInsertSpace={false}
      >
        {running ? STOP : RUN}
      </Button>
      {directorMode
        ? LIBRARIES.map(([kind, label]) => (
            <Button key={kind} onClick={() => headerHooks.openLibrary?.(canvasId, kind)} autoInsertSpace={false}>
              {label}
            </Button>
          ))
        : null}
      <Button onClick={toggle} autoInsertSpace={false}>
        {panelOpen ? PANEL_CLOSE : PANEL_OPEN}
      </Button>
    </div>
  );
}
