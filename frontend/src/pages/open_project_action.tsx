// Opening an existing project folder: the system folder picker inside the desktop program, a
// path typed into a dialog in a plain browser.
import { App } from 'antd';
import { useCallback, useState, type ReactElement } from 'react';
import { useNavigate } from 'react-router';
import { errorText, inShell, invoke } from '../host/host';
import { projectRoute, useProjectsStore, type Project } from '../stores/projects_store';
import {
  OPENING,
  OPEN_DIALOG_OK,
  OPEN_DIALOG_PLACEHOLDER,
  OPEN_DIALOG_TEXT,
  OPEN_DIALOG_TITLE,
  PATH_REQUIRED,
  PICKER_FAILED,
  PICK_PROJECT_TITLE,
} from './home_texts';
import { OneFieldDialog } from './OneFieldDialog';
import { openFailureText } from './project_rules';

export const DIALOG_OPEN_COMMAND = 'plugin:dialog|open';

// Asks the desktop program's folder picker for one folder; null when the user cancelled.
export async function pickFolder(title: string, defaultPath?: string): Promise<string | null> {
  const args: Record<string, unknown> = { directory: true, multiple: false, title };
  if (defaultPath) args.defaultPath = defaultPath;
  const picked = await invoke<unknown>(DIALOG_OPEN_COMMAND, args);
  return typeof picked === 'string' && picked ? picked : null;
}

export function pickerFailureText(err: unknown): string {
  return (err == null ? '' : errorText(err)) || PICKER_FAILED;
}

// -> [start, dialog element]: the caller places the element in its page and calls start.
export function useOpenProjectAction(onOpened?: (project: Project) => void): [() => void, ReactElement] {
  const { message } = App.useApp();
  const navigate = useNavigate();
  const [dialogOpen, setDialogOpen] = useState(false);
  const [path, setPath] = useState('');

  const openPath = useCallback(
    async (given: string): Promise<boolean> => {
      const t = given.trim();
      if (!t) {
        void message.warning(PATH_REQUIRED);
        return false;
      }
      const hide = message.loading(OPENING, 0);
      try {
        const store = useProjectsStore.getState();
        const project = await store.openFolder(t);
        void store.touchProject(project.id);
        if (onOpened) onOpened(project);
        else void navigate(projectRoute(project));
        return true;
      } catch (err) {
        void message.error(openFailureText(err));
        return false;
      } finally {
        hide();
      }
    },
    [message, navigate, onOpened],
  );

  const start = useCallback(() => {
    if (!inShell()) {
      setDialogOpen(true);
      return;
    }
    pickFolder(PICK_PROJECT_TITLE).then(
      (picked) => {
        if (picked) void openPath(picked);
      },
      (err) => void message.error(pickerFailureText(err)),
    );
  }, [message, openPath]);

  const submit = async () => {
    if (await openPath(path)) setDialogOpen(false);
  };

  const dialog = (
    <OneFieldDialog
      open={dialogOpen}
      title={OPEN_DIALOG_TITLE}
      okText={OPEN_DIALOG_OK}
      value={path}
      onChange={setPath}
      onOk={() => void submit()}
      onCancel={() => setDialogOpen(false)}
      text={OPEN_DIALOG_TEXT}
      placeholder={OPEN_DIALOG_PLACEHOLDER}
    />
  );
  return [start, dialog];
}
