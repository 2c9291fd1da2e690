// The switch that keeps a project's assets uploaded to the account's cloud drive, and its state.
import { App, Switch, Tooltip } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/client';
import { useProjectsStore, type Project } from '../../stores/projects_store';
import { SYNC_FAILED, SYNC_LABEL, SYNC_OFF, SYNC_ON, SYNC_TIP, syncFailed, synced, syncing } from './project_texts';
import { finiteOr, messageOr } from '../../util/read';

export const SYNC_POLL_MS = 3000;

export function syncPending(p: Project): boolean {
  return !!p.cloud_sync && finiteOr(p.cloud_synced, 0) < finiteOr(p.asset_count, 0) && !p.cloud_error;
}

export function syncStatus(p: Project): { text: string; error: boolean } | null {
  if (!p.cloud_sync) return null;
  const error = typeof p.cloud_error === 'string' ? p.cloud_error : '';
  if (error) return { text: syncFailed(error), error: true };
  const done = finiteOr(p.cloud_synced, 0);
  const total = finiteOr(p.asset_count, 0);
  return { text: syncPending(p) ? syncing(done, total) : synced(done, total), error: false };
}

export function CloudSync({ project }: { project: Project }) {
  const { message } = App.useApp();
  const [busy, setBusy] = useState(false);
  // Every answer about the project carries the number of its question; one older than the
  // answer shown is dropped.
  const asked = useRef(0);
  const shown = useRef(0);
  const pending = syncPending(project);
  const id = project.id;

  useEffect(() => {
    if (!pending) return;
    const timer = setInterval(() => {
      const mine = ++asked.current;
      api.getProject(id).then(
        (p) => {
          if (mine < shown.current) return;
          shown.current = mine;
          useProjectsStore.getState().upsertProject(p as Project);
        },
        () => undefined,
      );
    }, SYNC_POLL_MS);
    return () => clearInterval(timer);
  }, [pending, id]);

  const flip = async (on: boolean) => {
    setBusy(true);
    const mine = ++asked.current;
    try {
      await useProjectsStore.getState().setCloudSync(id, on);
      shown.current = Math.max(shown.current, mine);
      void message.success(on ? SYNC_ON : SYNC_OFF);
    } catch (err) {
      void message.error(messageOr(err, SYNC_FAILED));
    } finally {
      setBusy(false);
    }
  };

  const status = syncStatus(project);
  return (
    <span className="project-sync">
      <Tooltip title={SYNC_TIP}>
        <span className="project-sync-switch">
          <Switch
            checked={!!project.cloud_sync}
            loading={busy}
            disabled={!!project.missing}
            aria-label={SYNC_LABEL}
            onChange={(on) => void flip(on)}
          />
          <span>{SYNC_LABEL}</span>
        </span>
      </Tooltip>
      {status ? (
        <span className={status.error ? 'project-sync-status error' : 'project-sync-status'} data-sync-status>
          {status.text}
        </span>
      ) : null}
    </span>
  );
}
