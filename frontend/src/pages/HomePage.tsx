import { CloudOutlined, FolderOpenOutlined, PictureOutlined, PlusOutlined, ReloadOutlined } from '@ant-design/icons';
import { Button, Skeleton } from 'antd';
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { useProjectsStore } from '../stores/projects_store';
import { formatStorageBytes, useStorageInfo } from './account_info';
import {
  ASSETS_TILE,
  ASSETS_TILE_LINE,
  HERO_LINE,
  HERO_TEXT,
  HERO_TITLE,
  LIBRARY_KICKER,
  LIBRARY_TITLE,
  LOAD_FAILED_PREFIX,
  NEW_PROJECT,
  NO_PROJECTS,
  OPEN_PROJECT,
  REFRESH,
  STORAGE_TILE,
  STORAGE_TILE_SHARED,
} from './home_texts';
import { NewProjectDialog } from './NewProjectDialog';
import { useOpenProjectAction } from './open_project_action';
import { ProjectCard } from './ProjectCard';
import { storageTilePercent } from './project_rules';
import { StorageDialog } from './lazy_dialogs';
import { TemplateMarket } from './market/TemplateMarket';
import { TemplatesSection } from '../templates/TemplatesSection';
import { EDITOR_AHEAD_MS, loadEditorPage } from './editor_page';
import './home.css';

function StorageTile() {
  const { info, refresh } = useStorageInfo();
  const [open, setOpen] = useState(false);
  const known = info != null;
  const used = known ? Number(info.used_bytes) || 0 : 0;
  const quota = known ? Number(info.quota_bytes) || 0 : 0;
  const percent = storageTilePercent(used, quota);
  return (
    <>
      <button type="button" className="home-tile" onClick={() => setOpen(true)}>
        <CloudOutlined className="home-tile-icon" />
        <span className="home-tile-text">
          <strong>{STORAGE_TILE}</strong>
          <span>
            {known ? `已用 ${formatStorageBytes(used)} / 共 ${formatStorageBytes(quota)}` : STORAGE_TILE_SHARED}
          </span>
          <span className="home-tile-bar">
            <i className={percent >= 90 ? 'full' : undefined} style={{ width: `${percent}%` }} />
          </span>
        </span>
      </button>
      <StorageDialog
        open={open}
        onClose={() => {
          setOpen(false);
          void refresh();
        }}
      />
    </>
  );
}

export function HomePage() {
  const navigate = useNavigate();
  const projects = useProjectsStore((s) => s.projects);
  const loaded = useProjectsStore((s) => s.loaded);
  const loading = useProjectsStore((s) => s.loading);
  const loadError = useProjectsStore((s) => s.loadError);
  const { refresh: refreshStorage } = useStorageInfo();
  const [creating, setCreating] = useState(false);
  const [openProject, openDialog] = useOpenProjectAction();

  // imported and batch-made canvases are new projects: the list shows them without a 刷新
  const refreshProjects = () => void useProjectsStore.getState().refresh();

  useEffect(() => {
    refreshProjects();
    void refreshStorage();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    // a failed read is made again by the route
    const t = setTimeout(() => void loadEditorPage().catch(() => undefined), EDITOR_AHEAD_MS);
    return () => clearTimeout(t);
  }, []);

  const actions = (
    <>
      <Button size="large" icon={<FolderOpenOutlined />} onClick={openProject}>
        {OPEN_PROJECT}
      </Button>
      <Button size="large" type="primary" icon={<PlusOutlined />} onClick={() => setCreating(true)}>
        {NEW_PROJECT}
      </Button>
    </>
  );

  let library;
  if (!loaded) {
    library = (
      <div className="project-grid">
        {[0, 1, 2].map((i) => (
          <div key={i} className="project-card project-card-placeholder" aria-hidden>
            <Skeleton.Node active className="project-cover" />
            <Skeleton active paragraph={{ rows: 2 }} title={false} />
          </div>
        ))}
      </div>
    );
  } else if (projects.length === 0) {
    library = (
      <div className="project-empty">
        <p>{loadError ? LOAD_FAILED_PREFIX + loadError : NO_PROJECTS}</p>
        <div className="home-actions">{actions}</div>
      </div>
    );
  } else {
    library = (
      <div className="project-grid">
        {projects.map((p) => (
          <ProjectCard key={p.id} project={p} />
        ))}
        <button type="button" className="project-card project-new-tile" onClick={() => setCreating(true)}>
          <PlusOutlined />
          <span>{NEW_PROJECT}</span>
        </button>
      </div>
    );
  }

  return (
    <div className="home-page" data-page="home">
      <section className="home-hero">
        <h1>{HERO_TITLE}</h1>
        <p className="home-hero-line">{HERO_LINE}</p>
        <p className="home-hero-text">{HERO_TEXT}</p>
        <div className="home-actions">{actions}</div>
      </section>

      <section className="home-tiles">
        <button type="button" className="home-tile" onClick={() => void navigate('/assets')}>
          <PictureOutlined className="home-tile-icon" />
          <span className="home-tile-text">
            <strong>{ASSETS_TILE}</strong>
            <span>{ASSETS_TILE_LINE}</span>
          </span>
        </button>
        <StorageTile />
      </section>

      <section className="home-library">
        <div className="home-library-head">
          <div>
            <div className="home-kicker">{LIBRARY_KICKER}</div>
            <h2>{LIBRARY_TITLE}</h2>
          </div>
          <Button icon={<ReloadOutlined spin={loading} />} onClick={refreshProjects}>
            {REFRESH}
          </Button>
        </div>
        {library}
      </section>

      <TemplatesSection onImported={refreshProjects} />

      <TemplateMarket />

      <NewProjectDialog open={creating} onClose={() => setCreating(false)} />
      {openDialog}
    </div>
  );
}
