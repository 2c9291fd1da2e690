// The page of one project: its kind, title and folder, its canvases or episodes, its asset
// library and its cloud sync.
import { Alert, Button, Empty, Spin } from 'antd';
import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import { episodeTitle, lastCanvasOf, relativeTime, useProjectsStore } from '../../stores/projects_store';
import { messageWithoutStatus } from '../outside';
import { typeIcon } from '../ProjectCard';
import { typeLabel } from '../project_rules';
import { CanvasList } from './CanvasList';
import { CloudSync } from './CloudSync';
import { ProjectAssets } from './ProjectAssets';
import {
  BACK_HOME,
  CONTINUE_PREFIX,
  LAST_OPENED,
  MISSING_BANNER,
  PROJECT_LOAD_FAILED,
  PROJECT_NOT_FOUND,
} from './project_texts';
import './project.css';

export default function ProjectPage() {
  const { id = '' } = useParams();
  const navigate = useNavigate();
  const project = useProjectsStore((s) => s.projects.find((p) => p.id === id));
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');

  useEffect(() => {
    if (!id) return;
    let live = true;
    const store = useProjectsStore.getState();
    store.setCurrent({ projectId: id, canvasId: '' });
    setLoading(true);
    setError('');
    store.fetchProject(id).then(
      () => {
        if (!live) return;
        setLoading(false);
        void useProjectsStore.getState().touchProject(id);
      },
      (err: unknown) => {
        if (!live) return;
        setLoading(false);
        setError(messageWithoutStatus(err, PROJECT_LOAD_FAILED));
      },
    );
    return () => {
      live = false;
      const current = useProjectsStore.getState().current;
      if (current?.projectId === id && !current.canvasId) useProjectsStore.getState().setCurrent(null);
    };
  }, [id]);

  if (!project) {
    if (loading && !error) return <Spin className="project-page-spin" />;
    return (
      <div className="project-page project-page-empty">
        <Empty description={error || PROJECT_NOT_FOUND} />
        <Button type="primary" onClick={() => void navigate('/')}>
          {BACK_HOME}
        </Button>
      </div>
    );
  }

  const missing = !!project.missing;
  const drama = project.type === 'drama';
  const lastId = lastCanvasOf(project.id);
  const lastAt = project.canvases.findIndex((c) => c.id === lastId);
  const opened = relativeTime(project.last_opened_at);

  return (
    <div className="project-page" data-page="project" data-project-id={project.id}>
      <header className="project-head">
        <div className="project-head-main">
          <span className="project-type-badge">
            {typeIcon(project.type)}
            {typeLabel(project.type)}
          </span>
          <h1>{project.title}</h1>
          <div className="project-path">
            {project.path ?? ''}
            {opened ? LAST_OPENED + opened : ''}
          </div>
        </div>
        <div className="project-head-side">
          <CloudSync project={project} />
          {loading ? <Spin size="small" /> : null}
          {drama && !missing && lastAt >= 0 ? (
            <Button type="primary" onClick={() => void navigate(`/canvas/${project.canvases[lastAt].id}`)}>
              {CONTINUE_PREFIX + episodeTitle(lastAt + 1, project.canvases[lastAt].title)}
            </Button>
          ) : null}
        </div>
      </header>
      {missing ? <Alert type="warning" showIcon message={MISSING_BANNER} /> : null}
      <div className="project-columns">
        <CanvasList project={project} lastCanvasId={lastAt >= 0 ? lastId : undefined} />
        <ProjectAssets projectId={project.id} missing={missing} />
      </div>
    </div>
  );
}
