// The crop dialog: a rectangle over the picture, moved and resized by its handles, with ratio modes.
import { Button, Modal, Segmented } from 'antd';
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import {
  cropReadout,
  DEFAULT_CROP,
  modeRatio,
  moveCrop,
  refitCrop,
  resizeCrop,
  type AspectMode,
  type CropRect,
  type Handle,
} from './raster_rules';
import { useImageSize } from './use_image_size';
import { followPointer } from '../util/follow_pointer';
import './image_tools.css';

export const CROP_TITLE = '裁剪图片';
export const CROP_CONFIRM = '确认裁剪';
const MODES: { value: AspectMode; label: string }[] = [
  { value: 'free', label: '自由' },
  { value: 'fixed', label: '固定' },
  { value: 'original', label: '原图' },
  { value: '1:1', label: '1:1' },
  { value: '4:3', label: '4:3' },
  { value: '16:9', label: '16:9' },
  { value: '9:16', label: '9:16' },
];
const HANDLES: Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

export interface ImageDialogProps<T> {
  image: string;
  open: boolean;
  onClose: () => void;
  onConfirm: (value: T) => void;
}

export function CropDialog({ image, open, onClose, onConfirm }: ImageDialogProps<CropRect>) {
  const size = useImageSize(image, open);
  const [rect, setRect] = useState<CropRect>(DEFAULT_CROP);
  const [mode, setMode] = useState<AspectMode>('free');
  const [fixed, setFixed] = useState<number | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => {
    if (!open) return;
    setRect(DEFAULT_CROP);
    setMode('free');
    setFixed(null);
  }, [open, image]);
  useEffect(() => () => stop.current?.(), []);
  useEffect(() => {
    if (!open) stop.current?.();
  }, [open]);

  const display = () => {
    const r = box.current?.getBoundingClientRect();
    return { width: Math.max(1, r?.width ?? 1), height: Math.max(1, r?.height ?? 1) };
  };
  const relative = (ratio: number | null) => {
    if (!ratio) return null;
    const d = display();
    return (ratio * d.height) / d.width;
  };
  const ratio = modeRatio(mode, size, fixed);

  const follow = (e: ReactPointerEvent, handle: Handle | 'move') => {
    e.preventDefault();
    e.stopPropagation();
    const start = rect;
    const sx = e.clientX;
    const sy = e.clientY;
    const d = display();
    const q = relative(ratio);
    const move = (ev: PointerEvent) => {
      const dx = (ev.clientX - sx) / d.width;
      const dy = (ev.clientY - sy) / d.height;
      setRect(handle === 'move' ? moveCrop(start, dx, dy) : resizeCrop(start, handle, dx, dy, q, d));
    };
    stop.current = followPointer(move, () => {
      stop.current = null;
    });
  };

  const changeMode = (m: AspectMode) => {
    setMode(m);
    let stored = fixed;
    if (m === 'fixed' && size) {
      stored = (rect.width * size.width) / Math.max(1, rect.height * size.height);
      setFixed(stored);
    }
    const q = relative(modeRatio(m, size, stored));
    if (q) setRect((r) => refitCrop(r, q));
  };

  const read = size ? cropReadout(rect, size) : null;
  return (
    <Modal
      open={open}
      title={CROP_TITLE}
      onCancel={onClose}
      width={820}
      centered
      destroyOnHidden
      footer={[
        <Button key="reset" onClick={() => setRect(DEFAULT_CROP)}>
          重置
        </Button>,
        <Button key="cancel" onClick={onClose}>
          取消
        </Button>,
        <Button key="ok" type="primary" onClick={() => onConfirm(rect)}>
          {CROP_CONFIRM}
        </Button>,
      ]}
    >
      <Segmented options={MODES} value={mode} onChange={(v) => changeMode(v)} data-crop-modes />
      <div className="image-tool-stage">
        <div className="image-tool-frame" ref={box}>
          <img src={image} alt="" draggable={false} />
          <div
            className="crop-rect"
            data-crop-rect
            style={{
              left: `${rect.x * 100}%`,
              top: `${rect.y * 100}%`,
              width: `${rect.width * 100}%`,
              height: `${rect.height * 100}%`,
            }}
            onPointerDown={(e) => follow(e, 'move')}
          >
            <div className="crop-thirds" />
            {HANDLES.map((h) => (
              <span
                key={h}
                className={`crop-handle crop-handle-${h}`}
                data-crop-handle={h}
                aria-label="调整裁剪框"
                onPointerDown={(e) => follow(e, h)}
              />
            ))}
          </div>
        </div>
      </div>
      <div className="image-tool-readouts">
        <span>
          裁剪尺寸 <b data-crop-size>{read ? `${read.width} x ${read.height}` : '未知'}</b>
        </span>
        <span>
          比例 <b>{read ? read.ratio : '未知'}</b>
        </span>
        <span>
          原图 <b>{size ? `${size.width} x ${size.height}` : '未知'}</b>
        </span>
      </div>
    </Modal>
  );
}
