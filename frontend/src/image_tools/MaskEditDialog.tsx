// The masked-edit dialog: the user paints the area to change and writes what to change there.
import { RedoOutlined, UndoOutlined } from '@ant-design/icons';
import { Button, Input, Modal, Segmented, Slider, Tooltip } from 'antd';
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { ImageDialogProps } from './CropDialog';
import { isTextTarget } from '../canvas/surface/space_key';
import { blobToDataUrl } from '../storage/media';
import {
  anyPainted,
  BRUSH_DEFAULT,
  BRUSH_MAX,
  BRUSH_MIN,
  brushFromDrag,
  maskPixels,
  toImagePixel,
  type Stroke,
} from './mask_rules';
import { useImageSize } from './use_image_size';
import { followPointer } from '../util/follow_pointer';
import './image_tools.css';

export const MASK_TITLE = '局部遮罩编辑';
export const MASK_CONFIRM = 'AI 修改';
export const MASK_NEED_PROMPT = '请输入修改要求';
export const MASK_NEED_PAINT = '请先涂抹局部区域';
export const MASK_ERASE_EMPTY = '擦除只用于修正画笔涂过的选区,先用画笔涂抹再擦';
const UNDO_TIP = '撤回局部涂抹 (Ctrl/Cmd+Z)';
const REDO_TIP = '重做局部涂抹 (Ctrl/Cmd+Shift+Z)';
const OVERLAY = 'rgba(37, 99, 235, .38)';

export interface MaskEditResult {
  prompt: string;
  maskDataUrl: string;
}

function drawSegment(ctx: CanvasRenderingContext2D, s: Stroke, colour: string, from: number) {
  ctx.globalCompositeOperation = s.mode === 'erase' ? 'destination-out' : 'source-over';
  ctx.strokeStyle = colour;
  ctx.fillStyle = colour;
  ctx.lineWidth = s.size;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  const pts = s.points;
  if (pts.length === 1 || from === 0) {
    ctx.beginPath();
    ctx.arc(pts[0].x, pts[0].y, s.size / 2, 0, Math.PI * 2);
    ctx.fill();
  }
  for (let i = Math.max(1, from); i < pts.length; i++) {
    ctx.beginPath();
    ctx.moveTo(pts[i - 1].x, pts[i - 1].y);
    ctx.lineTo(pts[i].x, pts[i].y);
    ctx.stroke();
  }
  ctx.globalCompositeOperation = 'source-over';
}

export function MaskEditDialog({ image, open, onClose, onConfirm }: ImageDialogProps<MaskEditResult>) {
  const size = useImageSize(image, open);
  const [prompt, setPrompt] = useState('');
  const [brush, setBrush] = useState(BRUSH_DEFAULT);
  const [mode, setMode] = useState<'paint' | 'erase'>('paint');
  const [strokes, setStrokes] = useState<Stroke[]>([]);
  const [redo, setRedo] = useState<Stroke[]>([]);
  const [note, setNote] = useState('');
  const mask = useRef<HTMLCanvasElement | null>(null);
  const overlay = useRef<HTMLCanvasElement | null>(null);
  const active = useRef<Stroke | null>(null);
  useEffect(() => {
    if (!open) return;
    setPrompt('');
    setBrush(BRUSH_DEFAULT);
    setMode('paint');
    setStrokes([]);
    setRedo([]);
    setNote('');
    active.current = null;
  }, [open, image]);

  const redraw = useCallback((list: Stroke[]) => {
    for (const [el, colour] of [
      [mask.current, '#000'],
      [overlay.current, OVERLAY],
    ] as const) {
      const ctx = el?.getContext('2d');
      if (!el || !ctx) continue;
      ctx.clearRect(0, 0, el.width, el.height);
      for (const s of list) drawSegment(ctx, s, colour, 0);
    }
  }, []);
  useEffect(() => redraw(strokes), [strokes, redraw, size]);

  const layerPixels = () => {
    const el = mask.current;
    const ctx = el?.getContext('2d');
    return el && ctx ? ctx.getImageData(0, 0, el.width, el.height).data : new Uint8ClampedArray();
  };

  const point = (e: { clientX: number; clientY: number }) => {
    const el = overlay.current;
    if (!el) return { x: 0, y: 0 };
    return toImagePixel({ x: e.clientX, y: e.clientY }, el.getBoundingClientRect(), el);
  };

  const down = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    if (e.altKey) {
      e.preventDefault();
      const sx = e.clientX;
      const start = brush;
      followPointer((ev) => setBrush(brushFromDrag(start, ev.clientX - sx)));
      return;
    }
    if (e.button !== 0) return;
    if (mode === 'erase' && !anyPainted(layerPixels())) {
      setNote(MASK_ERASE_EMPTY);
      return;
    }
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const s: Stroke = { mode, size: brush, points: [point(e)] };
    active.current = s;
    if (mode === 'paint') setNote('');
    for (const [el, colour] of [
      [mask.current, '#000'],
      [overlay.current, OVERLAY],
    ] as const) {
      const ctx = el?.getContext('2d');
      if (ctx) drawSegment(ctx, s, colour, 0);
    }
  };
  const move = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const s = active.current;
    if (!s) return;
    s.points.push(point(e));
    for (const [el, colour] of [
      [mask.current, '#000'],
      [overlay.current, OVERLAY],
    ] as const) {
      const ctx = el?.getContext('2d');
      if (ctx) drawSegment(ctx, s, colour, s.points.length - 1);
    }
  };
  const end = () => {
    const s = active.current;
    active.current = null;
    if (!s?.points.length) return;
    setStrokes((l) => [...l, s]);
    setRedo([]);
  };

  const keys = useRef({ strokes, redo });
  keys.current = { strokes, redo };
  useEffect(() => {
    if (!open) return;
    const key = (e: KeyboardEvent) => {
      if (isTextTarget(e.target) || active.current) return;
      const mod = e.ctrlKey || e.metaKey;
      const k = e.key.toLowerCase();
      const { strokes: list, redo: later } = keys.current;
      if (mod && k === 'z' && !e.shiftKey) {
        if (list.length) {
          setRedo([...later, list[list.length - 1]]);
          setStrokes(list.slice(0, -1));
        }
      } else if (mod && ((k === 'z' && e.shiftKey) || k === 'y')) {
        if (later.length) {
          setStrokes([...list, later[later.length - 1]]);
          setRedo(later.slice(0, -1));
        }
      } else return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [open]);

  const confirm = async () => {
    const text = prompt.trim();
    if (!text) return setNote(MASK_NEED_PROMPT);
    const layer = layerPixels();
    if (!anyPainted(layer)) return setNote(MASK_NEED_PAINT);
    const el = mask.current;
    if (!el) return;
    const out = new OffscreenCanvas(el.width, el.height);
    out.getContext('2d')?.putImageData(new ImageData(maskPixels(layer), el.width, el.height), 0, 0);
    const maskDataUrl = await blobToDataUrl(await out.convertToBlob({ type: 'image/png' }));
    onConfirm({ prompt: text, maskDataUrl });
  };

  const undoStep = () => {
    if (!strokes.length || active.current) return;
    setRedo([...redo, strokes[strokes.length - 1]]);
    setStrokes(strokes.slice(0, -1));
  };
  const redoStep = () => {
    if (!redo.length || active.current) return;
    setStrokes([...strokes, redo[redo.length - 1]]);
    setRedo(redo.slice(0, -1));
  };

  return (
    <Modal
      open={open}
      title={MASK_TITLE}
      onCancel={onClose}
      width={860}
      centered
      destroyOnHidden
      footer={[
        <Button key="reset" onClick={() => (setStrokes([]), setRedo([]))}>
          重置
        </Button>,
        <Button key="cancel" onClick={onClose}>
          取消
        </Button>,
        <Button key="ok" type="primary" onClick={() => void confirm()}>
          {MASK_CONFIRM}
        </Button>,
      ]}
    >
      <div className="image-tool-controls">
        <Segmented
          value={mode}
          onChange={(v) => setMode(v as 'paint' | 'erase')}
          options={[
            { value: 'paint', label: '画笔' },
            { value: 'erase', label: '橡皮' },
          ]}
        />
        <span>笔刷大小</span>
        <Slider
          min={BRUSH_MIN}
          max={BRUSH_MAX}
          step={2}
          value={brush}
          onChange={(v) => setBrush(v)}
          style={{ width: 160 }}
          aria-label="笔刷大小"
        />
        <Tooltip title={UNDO_TIP}>
          <Button icon={<UndoOutlined />} aria-label={UNDO_TIP} disabled={!strokes.length} onClick={undoStep} />
        </Tooltip>
        <Tooltip title={REDO_TIP}>
          <Button icon={<RedoOutlined />} aria-label={REDO_TIP} disabled={!redo.length} onClick={redoStep} />
        </Tooltip>
      </div>
      <div className="image-tool-stage">
        <div className="image-tool-frame">
          <img src={image} alt="" draggable={false} />
          {size ? (
            <>
              <canvas ref={mask} width={size.width} height={size.height} className="mask-layer" hidden />
              <canvas
                ref={overlay}
                width={size.width}
                height={size.height}
                className="mask-layer"
                data-mask-layer
                onPointerDown={down}
                onPointerMove={move}
                onPointerUp={end}
                onPointerCancel={end}
                onContextMenu={(e) => e.preventDefault()}
              />
            </>
          ) : null}
        </div>
      </div>
      <Input.TextArea
        value={prompt}
        onChange={(e) => setPrompt(e.target.value)}
        rows={2}
        placeholder="描述要在涂抹区域做的修改"
        aria-label="修改要求"
      />
      {note ? (
        <p className="image-tool-note" role="alert">
          {note}
        </p>
      ) : null}
    </Modal>
  );
}
