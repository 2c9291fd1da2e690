// The bar over the top of the canvas: its name (and project or episode) with renaming, the
// episode switcher, the canvas menu, and the buttons for runs, defaults, libraries, settings,
// panels and the coding chat.
import './header.css';
import {
  CheckOutlined,
  CodeOutlined,
  CommentOutlined,
  DownOutlined,
  LayoutOutlined,
  MenuOutlined,
  PauseCircleOutlined,
  PlayCircleOutlined,
  QuestionCircleOutlined,
  SettingOutlined,
  SlidersOutlined,
} from '@ant-design/icons';
import { App as AntApp, Button, Dropdown, Input, Tooltip, type MenuProps } from 'antd';
import { memo, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { ThemeSwitch } from '../../shell/ThemeSwitch';
import { ActionTip } from '../../widgets/ActionTip';
import { useAssistantToggle } from '../../assistant/use_assistant_toggle';
import { useAiConfigStore } from '../../generation/ai_config_store';
import { inShell } from '../../host/host';
import { confirmDialog, promptDialog } from '../../shell/dialog_service';
import { useSidePanelStore } from '../../side_panel/side_panel_store';
import { useCanvasStore } from '../../stores/canvas_store';
import { projectOfCanvas, useProjectsStore } from '../../stores/projects_store';
import { ACCENTS } from '../../storyboard/texts';
import { requestCodingChat } from './coding_chat';
import {
  createFromHeader,
  deleteFromHeader,
  exportFromHeader,
  finishRename,
  openDocs,
  saveTemplateFromHeader,
  type HeaderDeps,
} from './header_actions';
import { headerHooks } from './header_hooks';
import { GenerationDefaultsDialog, ShortcutsDialog } from './HeaderDialogs';
import {
  editStartText,
  episodeLabels,
  headerContext,
  showsBreadcrumb,
  shownTitle,
  titleTip,
  type HeaderContext,
} from './header_rules';
import * as T from './header_texts';

export interface EditorHeaderProps {
  canvasId: string;
  directorMode: boolean;
  running: boolean;
  onRun: () => void;
  onStop: () => void;
  canUndo?: boolean;
  canRedo?: boolean;
  onUndo?: () => void;
  onRedo?: () => void;
  // the file picker without a target node
  onImport?: () => void;
}

const WIDE_WINDOW = 1280;
// Presses, double-clicks and wheel turns on the controls are theirs, not the canvas's.
const OWN_INPUT = {
  'data-canvas-no-zoom': '',
  onPointerDown: (e: React.PointerEvent) => e.stopPropagation(),
  onDoubleClick: (e: React.MouseEvent) => e.stopPropagation(),
};

function useWideWindow(): boolean {
  const [wide, setWide] = useState(() => window.innerWidth >= WIDE_WINDOW);
  useEffect(() => {
    const onResize = () => setWide(window.innerWidth >= WIDE_WINDOW);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return wide;
}

function IconButton({
  label,
  icon,
  onClick,
  pressed,
  loading,
  disabled,
  style,
}: {
  label: string;
  icon: ReactNode;
  onClick: () => void;
  pressed?: boolean;
  loading?: boolean;
  disabled?: boolean;
  style?: React.CSSProperties;
}) {
  return (
    <ActionTip title={label}>
      <Button
        aria-label={label}
        aria-pressed={pressed}
        icon={icon}
        onClick={onClick}
        loading={loading}
        disabled={disabled}
        style={style}
        type={pressed ? 'primary' : 'default'}
      />
    </ActionTip>
  );
}

// The shown title; a double-click turns it into a field that renames on Enter or leaving it.
function TitleArea({ c, deps }: { c: HeaderContext; deps: HeaderDeps }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const start = useRef('');
  const area = useRef<HTMLDivElement>(null);
  const finishing = useRef(false);
  const navigate = (to: string) => deps.navigate(to);

  const finish = () => {
    if (finishing.current) return;
    finishing.current = true;
    setEditing(false);
    void finishRename(deps, start.current, text);
  };
  const finishRef = useRef(finish);
  finishRef.current = finish;
  // The surface keeps presses from blurring the field, so any press outside ends the edit.
  useEffect(() => {
    if (!editing) return;
    const down = (e: PointerEvent) => {
      if (e.target instanceof Node && area.current?.contains(e.target)) return;
      finishRef.current();
    };
    document.addEventListener('pointerdown', down, true);
    return () => document.removeEventListener('pointerdown', down, true);
  }, [editing]);

  const begin = () => {
    start.current = editStartText(c);
    finishing.current = false;
    setText(start.current);
    setEditing(true);
  };
  const crumb = showsBreadcrumb(c) ? (
    <>
      {c.kind === 'drama' ? (
        <Tooltip title={T.BACK_TO_PROJECT}>
          <Button
            type="text"
            size="small"
            className="editor-header-crumb"
            onClick={() => navigate(`/project/${c.projectId}`)}
          >
            {c.projectTitle}
          </Button>
        </Tooltip>
      ) : (
        <span className="editor-header-crumb">{c.projectTitle}</span>
      )}
      <span className="editor-header-slash">/</span>
    </>
  ) : null;
  return (
    <div className="editor-header-title-area" ref={area} data-header-title-area="">
      {crumb}
      {editing ? (
        <Input
          size="small"
          autoFocus
          className="editor-header-title-input"
          aria-label={titleTip(c)}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={finish}
          onKeyDown={(e) => {
            if (e.key === 'Enter') finish();
            else if (e.key === 'Escape') {
              finishing.current = true;
              setEditing(false);
            }
          }}
        />
      ) : (
        <Tooltip title={titleTip(c)}>
          <span className="editor-header-title" data-header-title="" onDoubleClick={begin}>
            {shownTitle(c)}
          </span>
        </Tooltip>
      )}
    </div>
  );
}

export const EditorHeader = memo(function EditorHeader(props: EditorHeaderProps) {
  const { canvasId, directorMode, running } = props;
  const { message } = AntApp.useApp();
  const navigateTo = useNavigate();
  const project = useProjectsStore((s) => projectOfCanvas(s.projects, canvasId));
  const docTitle = useCanvasStore((s) => s.projects.find((d) => d.id === canvasId)?.title ?? '');
  const c = useMemo(() => headerContext(project, canvasId, docTitle), [project, canvasId, docTitle]);
  const panelOpen = useSidePanelStore((s) => s.panelOpen);
  const togglePanel = useSidePanelStore((s) => s.toggle);
  const assistant = useAssistantToggle();
  const wide = useWideWindow();
  const [newProjectOpen, setNewProjectOpen] = useState(false);
  const [publishOpen, setPublishOpen] = useState(false);
  const [defaultsOpen, setDefaultsOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [chatPending, setChatPending] = useState(false);
  const chatBusy = useRef(false);

  const latest = useRef(c);
  latest.current = c;
  const deps: HeaderDeps = {
    canvasId,
    context: () => latest.current,
    navigate: (to) => void navigateTo(to),
    toast: {
      success: (t) => void message.success(t),
      error: (t) => void message.error(t),
      warning: (t) => void message.warning(t),
      loading: (t) => message.loading(t, 0),
    },
    confirmDelete: (title, text) =>
      confirmDialog(title, { message: text, confirmLabel: T.DELETE, cancelLabel: T.CANCEL, danger: true }),
    askText: (title, start, placeholder) => promptDialog(title, start, { placeholder, confirmLabel: T.TEMPLATE_SAVE }),
    openNewProject: () => setNewProjectOpen(true),
  };

  const openChat = async () => {
    if (chatBusy.current) return;
    chatBusy.current = true;
    setChatPending(true);
    try {
      const failed = await requestCodingChat();
      if (failed) void message.error(failed);
    } finally {
      chatBusy.current = false;
      setChatPending(false);
    }
  };

  const drama = c.kind === 'drama';
  const createLabel = drama ? T.NEW_EPISODE : c.kind === 'single' ? T.NEW_PROJECT : T.NEW_CANVAS;
  const menuItems: MenuProps['items'] = [
    { key: 'home', label: T.HOME, onClick: () => deps.navigate('/') },
    ...(drama
      ? [{ key: 'back', label: T.BACK_TO_PROJECT, onClick: () => deps.navigate(`/project/${c.projectId}`) }]
      : []),
    { key: 'docs', label: T.DOCS, onClick: () => openDocs() },
    { type: 'divider' as const },
    { key: 'create', label: createLabel, onClick: () => void createFromHeader(deps) },
    ...(c.kind === 'single'
      ? []
      : [
          {
            key: 'delete',
            label: drama ? T.DELETE_EPISODE : T.DELETE_CANVAS,
            danger: true,
            disabled: drama && c.episodes.length <= 1,
            onClick: () => void deleteFromHeader(deps),
          },
        ]),
    { type: 'divider' as const },
    { key: 'import', label: T.IMPORT_ASSETS, onClick: () => props.onImport?.() },
    { key: 'export', label: T.EXPORT_CANVAS, onClick: () => void exportFromHeader(deps) },
    ...(directorMode
      ? [
          { key: 'film', label: T.EXPORT_FILM, onClick: () => void headerHooks.exportFilm?.(canvasId, false) },
          { key: 'burn', label: T.EXPORT_FILM_BURNT, onClick: () => void headerHooks.exportFilm?.(canvasId, true) },
        ]
      : []),
    { key: 'template', label: T.SAVE_TEMPLATE, onClick: () => void saveTemplateFromHeader(deps) },
    { key: 'publish', label: T.PUBLISH, onClick: () => setPublishOpen(true) },
    { type: 'divider' as const },
    { key: 'undo', label: T.UNDO, extra: T.UNDO_HINT, disabled: !props.canUndo, onClick: () => props.onUndo?.() },
    { key: 'redo', label: T.REDO, extra: T.REDO_HINT, disabled: !props.canRedo, onClick: () => props.onRedo?.() },
  ];

  const labels = episodeLabels(c);
  const episodeItems: MenuProps['items'] = [
    ...c.episodes.map((e, i) => ({
      key: e.id,
      label: labels[i],
      extra: e.id === canvasId ? <CheckOutlined aria-label="当前" /> : undefined,
      onClick: () => {
        if (e.id !== canvasId) deps.navigate(`/canvas/${e.id}`);
      },
    })),
    { type: 'divider' as const },
    { key: 'new', label: T.NEW_EPISODE, onClick: () => void createFromHeader(deps) },
    { key: 'back', label: T.BACK_TO_PROJECT, onClick: () => deps.navigate(`/project/${c.projectId}`) },
  ];

  const { NewProjectDialog, PublishDialog, AccountMenu } = headerHooks;
  return (
    <div className="editor-header" data-editor-header="">
      <div className="editor-header-left" {...OWN_INPUT}>
        <Dropdown menu={{ items: menuItems }} trigger={['click']}>
          <Button aria-label={T.MENU} icon={<MenuOutlined />} />
        </Dropdown>
        {drama ? (
          <Dropdown menu={{ items: episodeItems }} trigger={['click']}>
            <Button aria-label={T.SWITCH_EPISODE} icon={<DownOutlined />} />
          </Dropdown>
        ) : null}
        <TitleArea key={canvasId} c={c} deps={deps} />
      </div>
      <div className="editor-header-right" {...OWN_INPUT}>
        <Tooltip title={wide ? undefined : running ? T.STOP : T.RUN}>
          <Button
            type={running ? 'default' : 'primary'}
            danger={running}
            aria-label={running ? T.STOP : T.RUN}
            icon={running ? <PauseCircleOutlined /> : <PlayCircleOutlined />}
            onClick={running ? props.onStop : props.onRun}
            autoInsertSpace={false}
          >
            {wide ? (running ? T.STOP : T.RUN) : null}
          </Button>
        </Tooltip>
        <ActionTip title={T.DEFAULTS_TIP}>
          <Button
            aria-label={T.DEFAULTS}
            icon={<SlidersOutlined />}
            onClick={() => setDefaultsOpen(true)}
            autoInsertSpace={false}
          >
            {T.DEFAULTS}
          </Button>
        </ActionTip>
        {directorMode
          ? T.LIBRARIES.map(([kind, label]) => (
              <Button
                key={kind}
                style={{ color: ACCENTS[kind], borderColor: ACCENTS[kind] }}
                onClick={() => headerHooks.openLibrary?.(canvasId, kind)}
                autoInsertSpace={false}
              >
                {label}
              </Button>
            ))
          : null}
        <IconButton
          label={T.CONFIG}
          icon={<SettingOutlined />}
          onClick={() => useAiConfigStore.getState().openConfigDialog()}
        />
        <ThemeSwitch />
        <IconButton label={T.SHORTCUTS} icon={<QuestionCircleOutlined />} onClick={() => setShortcutsOpen(true)} />
        {AccountMenu ? <AccountMenu /> : null}
        <IconButton label={panelOpen ? T.PANEL_CLOSE : T.PANEL_OPEN} icon={<LayoutOutlined />} onClick={togglePanel} />
        <IconButton
          label={assistant.open ? T.ASSISTANT_CLOSE : assistant.label}
          icon={<CommentOutlined />}
          pressed={assistant.open}
          onClick={assistant.onToggle}
        />
        {inShell() ? (
          <IconButton
            label={T.CODING_CHAT}
            icon={<CodeOutlined />}
            loading={chatPending}
            disabled={chatPending}
            onClick={() => void openChat()}
          />
        ) : null}
      </div>
      <GenerationDefaultsDialog open={defaultsOpen} canvasId={canvasId} onClose={() => setDefaultsOpen(false)} />
      <ShortcutsDialog open={shortcutsOpen} onClose={() => setShortcutsOpen(false)} />
      {NewProjectDialog ? <NewProjectDialog open={newProjectOpen} onClose={() => setNewProjectOpen(false)} /> : null}
      {PublishDialog ? (
        <PublishDialog open={publishOpen} canvasId={canvasId} onClose={() => setPublishOpen(false)} />
      ) : null}
    </div>
  );
});
