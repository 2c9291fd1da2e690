import { Modal } from 'antd';

export const IMAGE_PREVIEW_TITLE = '引用图片预览';

// The enlarged view of a referenced picture, opened from a chip or a thumbnail.
export function ImagePreview({ src, onClose }: { src: string | null; onClose: () => void }) {
  return (
    <Modal open={src !== null} title={IMAGE_PREVIEW_TITLE} footer={null} onCancel={onClose} centered width={720}>
      {src ? <img src={src} alt={IMAGE_PREVIEW_TITLE} style={{ maxWidth: '100%' }} /> : null}
    </Modal>
  );
}
