import { AudioOutlined } from '@ant-design/icons';
import type { CanvasNode } from '../../types';
import { EmptyMediaCard } from '../image/ImageView';
import { mediaUrl, meta } from '../read';
import { AUDIO_HEADER, AUDIO_LABEL } from '../texts';

export function AudioView({ node }: { node: CanvasNode }) {
  const src = mediaUrl(meta(node).content);
  if (!src) return <EmptyMediaCard header={AUDIO_HEADER} icon={<AudioOutlined />} />;
  return (
    <div className="node-audio">
      <div className="node-header">{AUDIO_LABEL}</div>
      <audio src={src} controls preload="metadata" data-canvas-no-zoom="" onPointerDown={(e) => e.stopPropagation()} />
    </div>
  );
}
