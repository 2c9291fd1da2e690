import {
  AppstoreOutlined,
  DeleteOutlined,
  EditOutlined,
  ExclamationCircleOutlined,
  MoreOutlined,
  PlaySquareOutlined,
  ProjectOutlined,
} from '@ant-design/icons';
import { App, Button, Dropdown, Tooltip, type MenuProps } from 'antd';
import { useState, type ReactNode, type SyntheticEvent } from 'react';
import { useNavigate } from 'react-router';
import { ApiError } from '../api/client';
import { confirmDialog } from '../shell/dialog_service';
import { useCanvasStore } from '../stores/canvas_store';
import { projectRoute, useProjectsStore, type Project } from '../stores/projects_store';
import {
  CANCEL,
  DELETE_CONFIRM_OK,
  DELETE_CONFIRM_TEXT,
  DELETE_FAILED,
  DELETE_FOLDER,
  DELETED,
  FOR_GOOD_OK,
  FOR_GOOD_TEXT,
  forGoodTitle,
  MENU_LABEL,
  MISSING_FOLDER,
  RELOCATE,
  RELOCATED,
  REMOVE,
  REMOVE_FAILED,
  REMOVE_FROM_RECENT,
  REMOVED,
  RENAME,
  RENAME_FAILED,
  RENAME_NOTE,
  RENAME_TITLE,
  SAVE,
  deleteConfirmTitle,
  otherProjectOpened,
} from './home_texts';
import { OneFieldDialog } from './OneFieldDialog';
import { useOpenProjectAction } from './open_project_action';
import {
  assetCountText,
  canvasCountText,
  cardFooter,
  coverUrl,
  failureText,
  renameTarget,
  typeLabel,
} from './project_rules';

export const RENAME_MAX = 60;

// The icon of a project's type, beside its label.
export function typeIcon(type: unknown): ReactNode {
  if (type === 'drama') return <PlaySquareOutlined />;
  if (type === 'single') return <ProjectOutlined />;
  return <AppstoreOutlined />;
}

const stop = (e: SyntheticEvent) => e.stopPropagation();

// loomhall's answer when the folder cannot go to the trash; nothing was deleted then.
const trashRefused = (err: unknown): err is ApiError =>
  err instanceof ApiError && err.status === 409 && err.code === 'trash_unavailable';

export function ProjectCard({ project }: { project: Project }) {
  const { message } = App.useApp();
  const navigate = useNavigate();
  const [renaming, setRenaming] = useState(false);
  const [draft, setDraft] = useState('');
  const [relocate, relocateDialog] = useOpenProjectAction((opened) => {
    if (opened.id === project.id) void message.success(RELOCATED);
    else void message.warning(otherProjectOpened(opened.title));
  });
  const missing = !!project.missing;
  const cover = coverUrl(project);

  const open = () => {
    if (missing) return relocate();
    void useProjectsStore.getState().touchProject(project.id);
    void navigate(projectRoute(project));
  };

  const removeFromList = async () => {
    try {
      await useProjectsStore.getState().removeProject(project.id);
      void message.success(REMOVED);
    } catch (err) {
      void message.error(failureText(err, REMOVE_FAILED));
    }
  };

  const deleteFolder = async () => {
    const ok = await confirmDialog(deleteConfirmTitle(project.title), {
      message: `${DELETE_CONFIRM_TEXT}\n${project.path ?? ''}`,
      confirmLabel: DELETE_CONFIRM_OK,
      cancelLabel: CANCEL,
      danger: true,
    });
    if (!ok) return;
    // Off the list either way; a folder that stayed on disk is said, not reported as deleted.
    const remove = async (forGood: boolean) => {
      const warning = await useProjectsStore.getState().removeProject(project.id, true, forGood);
      if (warning) void message.warning(warning);
      else void message.success(DELETED);
    };
    try {
      await remove(false);
    } catch (err) {
      if (!trashRefused(err)) return void message.error(failureText(err, DELETE_FAILED));
      // Nothing was deleted: deleting for good is asked for separately.
      const forGood = await confirmDialog(forGoodTitle(project.title), {
        message: `${err.serverMessage}\n${FOR_GOOD_TEXT}\n${project.path ?? ''}`,
        confirmLabel: FOR_GOOD_OK,
        cancelLabel: CANCEL,
        danger: true,
      });
      if (forGood) await remove(true).catch((e: unknown) => void message.error(failureText(e, DELETE_FAILED)));
    }
  };

  const startRename = () => {
    setDraft(project.title);
    setRenaming(true);
  };

  // The dialog closes at once; the request runs behind it. A single project's canvas carries
  // the title too, or its next save would put the old one back.
  const saveRename = () => {
    setRenaming(false);
    const title = renameTarget(draft, project.title);
    if (title === null) return;
    useProjectsStore
      .getState()
      .renameProject(project.id, title)
      .then(() => {
        if (project.type !== 'single') return;
        for (const c of project.canvases ?? []) useCanvasStore.getState().renameProject(c.id, title);
      })
      .catch((err) => void message.error(failureText(err, RENAME_FAILED)));
  };

  const items: MenuProps['items'] = [
    ...(missing ? [] : [{ key: 'rename', icon: <EditOutlined />, label: RENAME }]),
    { key: 'remove', label: REMOVE_FROM_RECENT },
    ...(missing
      ? []
      : [
          { type: 'divider' as const },
          { key: 'delete', icon: <DeleteOutlined />, label: DELETE_FOLDER, danger: true },
        ]),
  ];
  const onMenu: MenuProps['onClick'] = ({ key, domEvent }) => {
    domEvent.stopPropagation();
    if (key === 'rename') startRename();
    else if (key === 'remove') void removeFromList();
    else if (key === 'delete') void deleteFolder();
  };

  return (
    <>
      <div
        className={missing ? 'project-card project-card-missing' : 'project-card'}
        role="button"
        tabIndex={0}
        data-project-id={project.id}
        aria-label={project.title}
        onClick={open}
        onKeyDown={(e) => {
          if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
            e.preventDefault();
            open();
          }
        }}
      >
        <div className="project-cover">
          {cover ? (
            <img src={cover} alt="" loading="lazy" draggable={false} />
          ) : (
            <div className="project-cover-placeholder">
              {missing ? <ExclamationCircleOutlined /> : typeIcon(project.type)}
            </div>
          )}
          <span className="project-badge">
            {typeIcon(project.type)} {typeLabel(project.type)}
          </span>
          <div className="project-menu" onClick={stop} onKeyDown={stop}>
            <Dropdown menu={{ items, onClick: onMenu }} trigger={['click']} placement="bottomRight">
              <Button size="small" shape="circle" icon={<MoreOutlined />} aria-label={MENU_LABEL} />
            </Dropdown>
          </div>
        </div>
        <div className="project-body">
          <Tooltip title={project.title}>
            <div className="project-title">{project.title}</div>
          </Tooltip>
          {missing ? (
            <div className="project-missing">
              <span>{MISSING_FOLDER}</span>
              <span className="project-missing-actions" onClick={stop} onKeyDown={stop}>
                <Button size="small" onClick={relocate}>
                  {RELOCATE}
                </Button>
                <Button size="small" onClick={() => void removeFromList()}>
                  {REMOVE}
                </Button>
              </span>
            </div>
          ) : (
            <div className="project-meta">
              <span>{canvasCountText(project)}</span>
              <span>{assetCountText(project)}</span>
            </div>
          )}
          <div className="project-footer">{cardFooter(project)}</div>
        </div>
      </div>
      {relocateDialog}
      <OneFieldDialog
        open={renaming}
        title={RENAME_TITLE}
        okText={SAVE}
        value={draft}
        onChange={setDraft}
        onOk={saveRename}
        onCancel={() => setRenaming(false)}
        note={RENAME_NOTE}
        maxLength={RENAME_MAX}
      />
    </>
  );
}
