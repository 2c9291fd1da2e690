// The canvases of a project; for a drama its episodes, which can be added, retitled, moved and
// deleted. Requests go through the project library; the canvas library is told what changed.
import {
  CheckOutlined,
  CloseOutlined,
  DeleteOutlined,
  EditOutlined,
  FileOutlined,
  HolderOutlined,
  PlusOutlined,
} from '@ant-design/icons';
import {
  DndContext,
  DragOverlay,
  PointerSensor,
  pointerWithin,
  useDraggable,
  useDroppable,
  useSensor,
  useSensors,
  type DragEndEvent,
} from '@dnd-kit/core';
import { App, Button, Input, Popconfirm, Tag, Tooltip } from 'antd';
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { useCanvasStore } from '../../stores/canvas_store';
import {
  episodeTitle,
  moveItem,
  relativeTime,
  useProjectsStore,
  type Project,
  type ProjectCanvas,
} from '../../stores/projects_store';
import { renameTarget } from '../project_rules';
import { messageWithoutStatus } from '../outside';
import { MoveButtons } from '../../widgets/MoveButtons';
import { TipButton } from '../../widgets/TipButton';
import {
  CANCEL,
  CANVASES_HEADING,
  DELETE,
  DELETED,
  DELETE_EPISODE_TEXT,
  DELETE_FAILED,
  DRAG,
  EPISODES_HEADING,
  KEEP_ONE,
  LAST_TAG,
  NEW_EPISODE,
  NEW_FAILED,
  NO_CANVASES,
  RENAME,
  RENAME_CANCEL,
  RENAME_FAILED,
  RENAME_SAVE,
  REORDER_FAILED,
  UPDATED_PREFIX,
  created,
  deleteEpisodeTitle,
} from './project_texts';

export const RENAME_MAX = 60;

interface RowProps {
  project: Project;
  canvas: ProjectCanvas;
  index: number;
  count: number;
  last: boolean;
  disabled: boolean;
  onMove: (from: number, to: number) => void;
}

function EpisodeRow({ project, canvas, index, count, last, disabled, onMove }: RowProps) {
  const { message } = App.useApp();
  const navigate = useNavigate();
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState('');
  const drag = useDraggable({ id: canvas.id, disabled });
  const drop = useDroppable({ id: canvas.id, disabled });
  const title = episodeTitle(index + 1, canvas.title);
  const updated = relativeTime(canvas.updated_at);

  const open = () => {
    if (editing || disabled) return;
    void navigate(`/canvas/${canvas.id}`);
  };

  const saveTitle = async () => {
    const next = renameTarget(draft, canvas.title);
    setEditing(false);
    if (next === null) return;
    try {
      await useProjectsStore.getState().renameCanvas(project.id, canvas.id, next);
      useCanvasStore.getState().renameProject(canvas.id, next);
    } catch (err) {
      void message.error(messageWithoutStatus(err, RENAME_FAILED));
    }
  };

  const remove = async () => {
    try {
      await useProjectsStore.getState().deleteCanvas(project.id, canvas.id);
      useCanvasStore.getState().forgetCanvas(canvas.id);
      void message.success(DELETED);
    } catch (err) {
      void message.error(messageWithoutStatus(err, DELETE_FAILED));
    }
  };

  const setRefs = (el: HTMLDivElement | null) => {
    drag.setNodeRef(el);
    drop.setNodeRef(el);
  };
  let cls = 'episode-row';
  if (drag.isDragging) cls += ' dragging';
  if (drop.isOver && !drag.isDragging) cls += ' drop-target';

  return (
    <div ref={setRefs} className={cls} data-canvas-id={canvas.id} onClick={open}>
      <span
        className="episode-handle"
        {...drag.listeners}
        {...drag.attributes}
        aria-label={DRAG}
        onClick={(e) => e.stopPropagation()}
      >
        <HolderOutlined />
      </span>
      <span className="episode-number">{index + 1}</span>
      <span className="episode-main">
        {editing ? (
          <span className="episode-edit" onClick={(e) => e.stopPropagation()}>
            <Input
              size="small"
              autoFocus
              aria-label={RENAME}
              maxLength={RENAME_MAX}
              value={draft}
              onChange={(e) => setDraft(e.target.value)}
              onPressEnter={() => void saveTitle()}
              onKeyDown={(e) => {
                if (e.key === 'Escape') setEditing(false);
              }}
            />
            <Button
              size="small"
              type="text"
              aria-label={RENAME_SAVE}
              icon={<CheckOutlined />}
              onClick={() => void saveTitle()}
            />
            <Button
              size="small"
              type="text"
              aria-label={RENAME_CANCEL}
              icon={<CloseOutlined />}
              onClick={() => setEditing(false)}
            />
          </span>
        ) : (
          <span className="episode-title-line">
            <span className="episode-title">{title}</span>
            {last ? (
              <Tag color="purple" className="episode-last">
                {LAST_TAG}
              </Tag>
            ) : null}
          </span>
        )}
        {updated ? <span className="episode-updated">{UPDATED_PREFIX + updated}</span> : null}
      </span>
      {editing ? null : (
        <span className="episode-actions" onClick={(e) => e.stopPropagation()}>
          <MoveButtons index={index} count={count} disabled={disabled} onMove={onMove} />
          <TipButton
            label={RENAME}
            icon={<EditOutlined />}
            disabled={disabled}
            onClick={() => {
              setDraft(canvas.title);
              setEditing(true);
            }}
          />
          {count <= 1 ? (
            <Tooltip title={KEEP_ONE}>
              <Button size="small" type="text" aria-label={DELETE} icon={<DeleteOutlined />} disabled />
            </Tooltip>
          ) : (
            <Popconfirm
              title={deleteEpisodeTitle(title)}
              description={DELETE_EPISODE_TEXT}
              okText={DELETE}
              okButtonProps={{ danger: true }}
              cancelText={CANCEL}
              disabled={disabled}
              onConfirm={() => void remove()}
            >
              <Button
                size="small"
                type="text"
                danger
                aria-label={DELETE}
                icon={<DeleteOutlined />}
                disabled={disabled}
              />
            </Popconfirm>
          )}
        </span>
      )}
    </div>
  );
}

export function CanvasList({ project, lastCanvasId }: { project: Project; lastCanvasId?: string }) {
  const { message } = App.useApp();
  const navigate = useNavigate();
  const [creating, setCreating] = useState(false);
  const [dragging, setDragging] = useState<string | null>(null);
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 4 } }));
  const canvases = project.canvases;
  const drama = project.type === 'drama';
  const missing = !!project.missing;

  const reorder = async (ids: string[]) => {
    try {
      await useProjectsStore.getState().reorderCanvases(project.id, ids);
    } catch (err) {
      void message.error(messageWithoutStatus(err, REORDER_FAILED));
    }
  };
  const move = (from: number, to: number) => {
    if (to < 0 || to >= canvases.length || from === to) return;
    void reorder(moveItem(canvases, from, to).map((c) => c.id));
  };
  const dropped = (e: DragEndEvent) => {
    setDragging(null);
    const over = e.over?.id;
    if (over === undefined || over === e.active.id) return;
    const from = canvases.findIndex((c) => c.id === e.active.id);
    const to = canvases.findIndex((c) => c.id === over);
    if (from >= 0 && to >= 0) move(from, to);
  };

  const createEpisode = async () => {
    setCreating(true);
    try {
      const c = await useProjectsStore.getState().createCanvas(project.id);
      await useCanvasStore.getState().ensureCanvas(c.id, c.title);
      void message.success(created(c.title));
    } catch (err) {
      void message.error(messageWithoutStatus(err, NEW_FAILED));
    } finally {
      setCreating(false);
    }
  };

  const heading = drama ? EPISODES_HEADING + canvases.length : CANVASES_HEADING;
  let rows;
  if (!canvases.length) rows = <p className="project-empty-line">{NO_CANVASES}</p>;
  else if (!drama)
    rows = canvases.map((c) => (
      <div
        key={c.id}
        className="episode-row single"
        data-canvas-id={c.id}
        onClick={() => {
          if (!missing) void navigate(`/canvas/${c.id}`);
        }}
      >
        <FileOutlined />
        <span className="episode-title">{c.title}</span>
      </div>
    ));
  else
    rows = (
      <DndContext
        sensors={sensors}
        collisionDetection={pointerWithin}
        onDragStart={(e) => setDragging(String(e.active.id))}
        onDragCancel={() => setDragging(null)}
        onDragEnd={dropped}
      >
        {canvases.map((c, i) => (
          <EpisodeRow
            key={c.id}
            project={project}
            canvas={c}
            index={i}
            count={canvases.length}
            last={c.id === lastCanvasId}
            disabled={missing}
            onMove={move}
          />
        ))}
        <DragOverlay>
          {dragging ? (
            <div className="episode-overlay">
              {episodeTitle(
                canvases.findIndex((c) => c.id === dragging) + 1,
                canvases.find((c) => c.id === dragging)?.title ?? '',
              )}
            </div>
          ) : null}
        </DragOverlay>
      </DndContext>
    );

  return (
    <section className="project-canvases">
      <div className="project-section-head">
        <h3>{heading}</h3>
        {drama ? (
          <Button
            size="small"
            icon={<PlusOutlined />}
            loading={creating}
            disabled={missing}
            onClick={() => void createEpisode()}
          >
            {NEW_EPISODE}
          </Button>
        ) : null}
      </div>
      <div className="episode-list">{rows}</div>
    </section>
  );
}
