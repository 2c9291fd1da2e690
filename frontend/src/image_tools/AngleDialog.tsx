// The multi-angle dialog: a new camera direction for the picture, previewed as a tilt.
import { Button, Modal, Segmented, Slider } from 'antd';
import { useEffect, useState } from 'react';
import type { ImageDialogProps } from './CropDialog';
import {
  DEFAULT_ANGLE,
  DISTANCE_RANGE,
  HORIZONTAL_RANGE,
  PITCH_RANGE,
  previewTransform,
  type AngleSettings,
} from './angle_rules';

export const ANGLE_TITLE = 'AI 多角度';
export const ANGLE_CONFIRM = 'AI 生成';
export const ANGLE_NOTE = '预览只示意观察方向,结果会根据原图重新生成。';
const LENSES = [
  { value: 'standard', label: '标准' },
  { value: 'wide', label: '广角' },
];

export function AngleDialog({ image, open, onClose, onConfirm }: ImageDialogProps<AngleSettings>) {
  const [angle, setAngle] = useState<AngleSettings>(DEFAULT_ANGLE);
  useEffect(() => {
    if (open) setAngle(DEFAULT_ANGLE);
  }, [open, image]);
  const set = (patch: Partial<AngleSettings>) => setAngle((a) => ({ ...a, ...patch }));
  type Range = { min: number; max: number; step: number };
  const row = (label: string, key: 'horizontalAngle' | 'pitchAngle' | 'cameraDistance', range: Range) => (
    <div className="angle-row" data-angle-field={key}>
      <span>{label}</span>
      <Slider
        min={range.min}
        max={range.max}
        step={range.step}
        value={angle[key]}
        onChange={(v) => set({ [key]: v })}
        ariaLabelForHandle={label}
      />
      <b>{key === 'cameraDistance' ? angle[key].toFixed(1) : `${angle[key]}°`}</b>
    </div>
  );
  return (
    <Modal
      open={open}
      title={ANGLE_TITLE}
      onCancel={onClose}
      centered
      destroyOnHidden
      footer={[
        <Button key="reset" onClick={() => setAngle(DEFAULT_ANGLE)}>
          重置
        </Button>,
        <Button key="cancel" onClick={onClose}>
          取消
        </Button>,
        <Button key="ok" type="primary" onClick={() => onConfirm(angle)}>
          {ANGLE_CONFIRM}
        </Button>,
      ]}
    >
      <div className="angle-preview">
        {image ? <img src={image} alt="" data-angle-preview style={{ transform: previewTransform(angle) }} /> : null}
      </div>
      <p className="angle-note">{ANGLE_NOTE}</p>
      {row('左右角度', 'horizontalAngle', HORIZONTAL_RANGE)}
      {row('俯仰角度', 'pitchAngle', PITCH_RANGE)}
      {row('镜头距离', 'cameraDistance', DISTANCE_RANGE)}
      <Segmented
        options={LENSES}
        value={angle.wideAngle ? 'wide' : 'standard'}
        onChange={(v) => set({ wideAngle: v === 'wide' })}
      />
    </Modal>
  );
}
