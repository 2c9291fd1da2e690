import { CheckOutlined, FolderOpenOutlined, PlaySquareOutlined, ProjectOutlined } from '@ant-design/icons';
import { App, Button, Input, InputNumber, Modal } from 'antd';
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { api } from '../api/client';
import { inShell } from '../host/host';
import { episodeCount, projectRoute, useProjectsStore, type Project } from '../stores/projects_store';
import {
  BACK,
  CANCEL,
  CREATE,
  CREATED,
  CREATE_FAILED,
  EPISODES_LABEL,
  EPISODES_NOTE,
  EPISODES_UNIT,
  KIND_STEP_TITLE,
  LOCATION_LABEL,
  LOCATION_PLACEHOLDER,
  NAME_LABEL,
  NAME_PLACEHOLDER,
  PICK_LOCATION,
  PICK_LOCATION_TITLE,
  PROJECT_KINDS,
  WILL_CREATE,
  type ProjectKind,
} from './home_texts';
import { pickerFailureText, pickFolder } from './open_project_action';
import { failureText, folderPreview, projectNameProblem } from './project_rules';

export const NAME_MAX = 60;

export interface NewProjectDialogProps {
  open: boolean;
  onClose: () => void;
  onCreated?: (project: Project) => void;
}

// The body POST /api/projects gets for what the dialog holds.
export function createBody(kind: ProjectKind['type'], name: string, location: string, episodes: number | null) {
  const body: Record<string, unknown> = { type: kind, title: name.trim() };
  const parent = location.trim();
  if (parent) body.parent_dir = parent;
  if (kind === 'drama') body.episodes = episodeCount(episodes);
  return body;
}

export function NewProjectDialog({ open, onClose, onCreated }: NewProjectDialogProps) {
  const { message } = App.useApp();
  const navigate = useNavigate();
  const [step, setStep] = useState<1 | 2>(1);
  const [chosen, setChosen] = useState<ProjectKind | null>(null);
  const [name, setName] = useState('');
  const [location, setLocation] = useState('');
  const [episodes, setEpisodes] = useState<number | null>(1);
  const [busy, setBusy] = useState(false);
  const kind = chosen ?? PROJECT_KINDS[0];

  // Each opening starts over, except for the location, which only the defaults fill when empty.
  useEffect(() => {
    if (!open) return;
    setStep(1);
    setName('');
    setEpisodes(1);
    setBusy(false);
    let live = true;
    api.projectDefaults().then(
      (reply) => {
        const dir = reply && typeof reply.parent_dir === 'string' ? reply.parent_dir : '';
        if (live && dir) setLocation((cur) => (cur ? cur : dir));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [open]);

  const choose = (k: ProjectKind) => {
    setChosen(k);
    setName((cur) => (cur ? cur : k.defaultName));
    setStep(2);
  };

  const pickLocation = () => {
    pickFolder(PICK_LOCATION_TITLE, location.trim() || undefined).then(
      (picked) => {
        if (picked) setLocation(picked);
      },
      (err) => void message.error(pickerFailureText(err)),
    );
  };

  const create = async () => {
    const problem = projectNameProblem(name);
    if (problem) {
      void message.warning(problem);
      return;
    }
    setBusy(true);
    try {
      const project = await useProjectsStore.getState().createProject(createBody(kind.type, name, location, episodes));
      void message.success(CREATED);
      onClose();
      if (onCreated) onCreated(project);
      else void navigate(projectRoute(project));
    } catch (err) {
      void message.error(failureText(err, CREATE_FAILED));
    } finally {
      setBusy(false);
    }
  };

  const kindCards = (
    <div className="kind-cards">
      {PROJECT_KINDS.map((k) => (
        <button
          key={k.type}
          type="button"
          className={chosen?.type === k.type ? 'kind-card kind-card-chosen' : 'kind-card'}
          onClick={() => choose(k)}
        >
          <span className="kind-icon">{k.type === 'drama' ? <PlaySquareOutlined /> : <ProjectOutlined />}</span>
          <strong>{k.title}</strong>
          <span className="kind-blurb">{k.blurb}</span>
          <ul>
            {k.points.map((p) => (
              <li key={p}>
                <CheckOutlined /> {p}
              </li>
            ))}
          </ul>
        </button>
      ))}
    </div>
  );

  const form = (
    <div className="new-project-form">
      <label>
        <span>{NAME_LABEL}</span>
        <Input
          autoFocus
          name="project-name"
          maxLength={NAME_MAX}
          placeholder={NAME_PLACEHOLDER}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onPressEnter={() => void create()}
        />
      </label>
      <div className="field">
        <span>{LOCATION_LABEL}</span>
        <div className="location-row">
          <Input
            name="project-location"
            aria-label={LOCATION_LABEL}
            placeholder={LOCATION_PLACEHOLDER}
            value={location}
            onChange={(e) => setLocation(e.target.value)}
          />
          {inShell() ? (
            <Button icon={<FolderOpenOutlined />} onClick={pickLocation}>
              {PICK_LOCATION}
            </Button>
          ) : null}
        </div>
        <div className="folder-preview">
          {WILL_CREATE}
          {folderPreview(location, name)}
        </div>
      </div>
      {kind.type === 'drama' ? (
        <label>
          <span>{EPISODES_LABEL}</span>
          <InputNumber
            name="project-episodes"
            precision={0}
            suffix={EPISODES_UNIT}
            value={episodes}
            onChange={(v) => setEpisodes(v === null ? null : episodeCount(v))}
          />
          <div className="field-note">{EPISODES_NOTE}</div>
        </label>
      ) : null}
    </div>
  );

  const footer = [
    <Button key="back" disabled={busy} onClick={() => setStep(1)}>
      {BACK}
    </Button>,
    <Button key="cancel" disabled={busy} onClick={onClose}>
      {CANCEL}
    </Button>,
    <Button key="create" type="primary" loading={busy} onClick={() => void create()}>
      {CREATE}
    </Button>,
  ];

  return (
    <Modal
      open={open}
      title={step === 1 ? KIND_STEP_TITLE : kind.title}
      width={step === 1 ? 760 : 560}
      footer={step === 1 ? null : footer}
      onCancel={() => !busy && onClose()}
      maskClosable={!busy}
      destroyOnHidden
    >
      {step === 1 ? kindCards : form}
    </Modal>
  );
}
