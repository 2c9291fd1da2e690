import { AudioOutlined } from '@ant-design/icons';
import type { CanvasNode } from '../../types';
import { EmptyMediaCard } from '../image/ImageView';
import { mediaUrl, meta } from '../read';
import { AUDIO_HEADER, AUDIO_LABEL } from '../texts';

export function AudioView({ node }: { node: CanvasNode }) {
  const src = mediaUrl(meta(node).content);
  if (!src) return <EmptyMediaCard header={AUDIO_HEADER} icon={<AudioOutlined />} />;
  // Nothing is loaded before the first press: the window's player, once it has prepared a
  // file and waited, starts the first play only after as much silence as it waited.
  return (
    <div className="node-audio">
      <div className="node-header">{AUDIO_LABEL}</div>
      <audio src={src} controls preload="none" data-canvas-no-zoom="" onPointerDown={(e) => e.stopPropagation()} />
    </div>
  );
}
