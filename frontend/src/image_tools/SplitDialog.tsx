// The split dialog: rows, columns and draggable cut lines over the picture, with undo and redo.
import { RedoOutlined, UndoOutlined } from '@ant-design/icons';
import { Button, InputNumber, Modal, Tooltip } from 'antd';
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { ImageDialogProps } from './CropDialog';
import { isTextTarget } from '../canvas/surface/space_key';
import {
  addLine,
  DEFAULT_SPLIT,
  dragLine,
  evenLines,
  MAX_SPLIT,
  splitFromLines,
  wholeCount,
  type SplitSettings,
} from './raster_rules';
import { useImageSize } from './use_image_size';
import { followPointer } from '../util/follow_pointer';
import './image_tools.css';

export const SPLIT_TITLE = '切分图片';
export const SPLIT_CONFIRM = '生成子节点';
const UNDO_TIP = '撤回切图调整 (Ctrl/Cmd+Z)';
const REDO_TIP = '重做切图调整 (Ctrl/Cmd+Shift+Z)';
const HISTORY = 50;

type Lines = { h: number[]; v: number[] };
type Selected = { dir: 'h' | 'v'; index: number } | null;

const initial = (): Lines => ({ h: [...DEFAULT_SPLIT.horizontalLines], v: [...DEFAULT_SPLIT.verticalLines] });

export function SplitDialog({ image, open, onClose, onConfirm }: ImageDialogProps<SplitSettings>) {
  const size = useImageSize(image, open);
  const [lines, setLines] = useState<Lines>(initial);
  const [selected, setSelected] = useState<Selected>(null);
  const [undo, setUndo] = useState<Lines[]>([]);
  const [redo, setRedo] = useState<Lines[]>([]);
  const box = useRef<HTMLDivElement | null>(null);
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => {
    if (!open) {
      stop.current?.();
      return;
    }
    setLines(initial());
    setSelected(null);
    setUndo([]);
    setRedo([]);
  }, [open, image]);

  const change = (next: Lines) => {
    setUndo((u) => [...u, lines].slice(-HISTORY));
    setRedo([]);
    setLines(next);
  };
  const back = () => {
    const prev = undo[undo.length - 1];
    if (!prev) return;
    setUndo(undo.slice(0, -1));
    setRedo([...redo, lines]);
    setLines(prev);
    setSelected(null);
  };
  const forward = () => {
    const next = redo[redo.length - 1];
    if (!next) return;
    setRedo(redo.slice(0, -1));
    setUndo([...undo, lines]);
    setLines(next);
    setSelected(null);
  };
  const removeSelected = () => {
    if (!selected) return;
    const list = lines[selected.dir].filter((_, i) => i !== selected.index);
    change({ ...lines, [selected.dir]: list });
    setSelected(null);
  };

  const keys = useRef({ back, forward, removeSelected });
  keys.current = { back, forward, removeSelected };
  useEffect(() => {
    if (!open) return;
    const down = (e: KeyboardEvent) => {
      if (isTextTarget(e.target)) return;
      const mod = e.ctrlKey || e.metaKey;
      const k = e.key.toLowerCase();
      let hit = true;
      if (mod && k === 'z' && !e.shiftKey) keys.current.back();
      else if (mod && ((k === 'z' && e.shiftKey) || k === 'y')) keys.current.forward();
      else if (!mod && (k === 'delete' || k === 'backspace')) keys.current.removeSelected();
      else hit = false;
      if (hit) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    };
    window.addEventListener('keydown', down, true);
    return () => window.removeEventListener('keydown', down, true);
  }, [open]);

  const settings = splitFromLines(lines.h, lines.v);
  const setCount = (dir: 'h' | 'v', v: unknown) => {
    change({ ...lines, [dir]: evenLines(wholeCount(v)) });
    setSelected(null);
  };
  const add = (dir: 'h' | 'v') => {
    const r = addLine(lines[dir]);
    change({ ...lines, [dir]: r.lines });
    setSelected({ dir, index: r.lines.indexOf(r.added) });
  };

  const grab = (e: ReactPointerEvent, dir: 'h' | 'v', index: number) => {
    e.preventDefault();
    e.stopPropagation();
    setSelected({ dir, index });
    const start = lines;
    let first = true;
    const move = (ev: PointerEvent) => {
      const r = box.current?.getBoundingClientRect();
      if (!r) return;
      const at =
        dir === 'h' ? (ev.clientY - r.top) / Math.max(1, r.height) : (ev.clientX - r.left) / Math.max(1, r.width);
      setLines((cur) => {
        if (first) {
          first = false;
          setUndo((u) => [...u, start].slice(-HISTORY));
          setRedo([]);
        }
        return { ...cur, [dir]: dragLine(cur[dir], index, at) };
      });
    };
    stop.current = followPointer(move, () => {
      stop.current = null;
    });
  };

  const count = settings.rows * settings.columns;
  return (
    <Modal
      open={open}
      title={SPLIT_TITLE}
      onCancel={onClose}
      width={820}
      centered
      destroyOnHidden
      footer={[
        <Button key="cancel" onClick={onClose}>
          取消
        </Button>,
        <Button key="ok" type="primary" onClick={() => onConfirm(settings)}>
          {SPLIT_CONFIRM}
        </Button>,
      ]}
    >
      <p>将生成 {count} 个图片子节点,按原图网格排布在画布右侧。</p>
      <div className="image-tool-controls">
        <label>
          行数{' '}
          <InputNumber
            min={1}
            max={MAX_SPLIT}
            precision={0}
            value={settings.rows}
            onChange={(v) => setCount('h', v)}
            aria-label="行数"
          />
        </label>
        <label>
          列数{' '}
          <InputNumber
            min={1}
            max={MAX_SPLIT}
            precision={0}
            value={settings.columns}
            onChange={(v) => setCount('v', v)}
            aria-label="列数"
          />
        </label>
        <Button onClick={() => add('h')}>横向线</Button>
        <Button onClick={() => add('v')}>纵向线</Button>
        <Button disabled={!selected} onClick={removeSelected}>
          删除线
        </Button>
        <Button onClick={() => change({ h: evenLines(settings.rows), v: evenLines(settings.columns) })}>重置线</Button>
        <Tooltip title={UNDO_TIP}>
          <Button icon={<UndoOutlined />} aria-label={UNDO_TIP} disabled={!undo.length} onClick={back} />
        </Tooltip>
        <Tooltip title={REDO_TIP}>
          <Button icon={<RedoOutlined />} aria-label={REDO_TIP} disabled={!redo.length} onClick={forward} />
        </Tooltip>
      </div>
      <div className="image-tool-stage">
        <div className="image-tool-frame" ref={box}>
          <img src={image} alt="" draggable={false} />
          {lines.h.map((l, i) => (
            <div
              key={`h${i}`}
              className={`split-line split-line-h${selected?.dir === 'h' && selected.index === i ? ' selected' : ''}`}
              style={{ top: `${l * 100}%` }}
              onPointerDown={(e) => grab(e, 'h', i)}
            />
          ))}
          {lines.v.map((l, i) => (
            <div
              key={`v${i}`}
              className={`split-line split-line-v${selected?.dir === 'v' && selected.index === i ? ' selected' : ''}`}
              style={{ left: `${l * 100}%` }}
              onPointerDown={(e) => grab(e, 'v', i)}
            />
          ))}
        </div>
      </div>
      <div className="image-tool-readouts">
        <span>
          切片数量 <b data-split-count>{count} 个</b>
        </span>
        <span>
          平均约{' '}
          <b>
            {size
              ? `${Math.max(1, Math.floor(size.width / settings.columns))} x ${Math.max(1, Math.floor(size.height / settings.rows))}`
              : '读取中'}
          </b>
        </span>
      </div>
    </Modal>
  );
}
