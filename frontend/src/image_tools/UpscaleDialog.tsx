// The upscale dialog: a target long edge above the picture's and a drawing algorithm.
import { Button, Modal, Radio } from 'antd';
import { useEffect, useState } from 'react';
import type { ImageDialogProps } from './CropDialog';
import {
  defaultUpscaleTarget,
  outputSize,
  UPSCALE_TARGETS,
  upscaleRefusal,
  type UpscaleAlgorithm,
  type UpscaleSettings,
} from './raster_rules';
import { useImageSize } from './use_image_size';

export const UPSCALE_TITLE = '图片放大';
export const UPSCALE_CONFIRM = '生成放大图';
const ALGORITHMS: { value: UpscaleAlgorithm; label: string }[] = [
  { value: 'high', label: '高清插值' },
  { value: 'bilinear', label: '双线性' },
  { value: 'nearest', label: '最近邻' },
];
const TARGET_LABEL: Record<number, string> = { 1024: '1K', 2048: '2K', 4096: '4K' };

export function UpscaleDialog({ image, open, onClose, onConfirm }: ImageDialogProps<UpscaleSettings>) {
  const size = useImageSize(image, open);
  const [target, setTarget] = useState(2048);
  const [algorithm, setAlgorithm] = useState<UpscaleAlgorithm>('high');
  useEffect(() => {
    if (!open) return;
    setAlgorithm('high');
    setTarget(size ? defaultUpscaleTarget(size.width, size.height) : 2048);
  }, [open, image, size]);
  const long = size ? Math.max(size.width, size.height) : 0;
  const refusal = size ? upscaleRefusal(size.width, size.height, target) : null;
  const out = size ? outputSize(size.width, size.height, target) : null;
  return (
    <Modal
      open={open}
      title={UPSCALE_TITLE}
      onCancel={onClose}
      centered
      destroyOnHidden
      footer={[
        <Button key="cancel" onClick={onClose}>
          取消
        </Button>,
        <Button
          key="ok"
          type="primary"
          disabled={!size || !!refusal}
          onClick={() => onConfirm({ targetLongEdge: target, algorithm })}
        >
          {UPSCALE_CONFIRM}
        </Button>,
      ]}
    >
      <Radio.Group value={target} onChange={(e) => setTarget(e.target.value as number)}>
        {UPSCALE_TARGETS.map((t) => (
          <Radio.Button key={t} value={t} disabled={!size || t <= long}>
            {TARGET_LABEL[t]} · {t}px
          </Radio.Button>
        ))}
      </Radio.Group>
      <div style={{ marginTop: 12 }}>
        <Radio.Group value={algorithm} onChange={(e) => setAlgorithm(e.target.value as UpscaleAlgorithm)}>
          {ALGORITHMS.map((a) => (
            <Radio key={a.value} value={a.value}>
              {a.label}
            </Radio>
          ))}
        </Radio.Group>
      </div>
      <p>
        输出尺寸 <b data-upscale-size>{out ? `${out.width} x ${out.height}` : '读取中'}</b>
      </p>
      {refusal ? <p data-upscale-refusal>{refusal}</p> : null}
    </Modal>
  );
}
