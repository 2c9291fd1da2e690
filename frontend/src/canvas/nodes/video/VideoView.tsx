import { VideoCameraOutlined } from '@ant-design/icons';
import type { CanvasNode } from '../../types';
import { EmptyMediaCard, sizeText } from '../image/ImageView';
import { mediaUrl, meta } from '../read';
import { VIDEO_HEADER } from '../texts';
import { VideoPlayer } from './VideoPlayer';
import { text as str } from '../../../util/read';

export function VideoView({ node }: { node: CanvasNode }) {
  const m = meta(node);
  const src = mediaUrl(m.content);
  if (!src) return <EmptyMediaCard header={VIDEO_HEADER} size={sizeText(m.size)} icon={<VideoCameraOutlined />} />;
  return <VideoPlayer src={src} storageKey={str(m.storageKey)} />;
}
