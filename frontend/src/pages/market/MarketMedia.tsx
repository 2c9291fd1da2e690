// A card's picture: mounted only while the card is near the view, replaced by a placeholder
// when there is nothing to show or it fails to load.
import { PictureOutlined } from '@ant-design/icons';
import { useRef, useState } from 'react';
import { useNearView } from '../near_view';

export function MarketMedia({
  image,
  video,
  label,
  className,
  contain,
}: {
  image?: string;
  video?: string;
  label?: string;
  className: string;
  contain?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  // A picture stays once it came near; a playing video only while it is near.
  const near = useNearView(ref, '200px', !video);
  const [failed, setFailed] = useState('');
  const src = video && failed !== video ? video : '';
  const img = !video && image && failed !== image ? image : '';
  const fit = contain ? ' market-media-contain' : '';
  let content;
  if (!near) content = null;
  else if (src)
    content = (
      <video src={src} poster={image || undefined} muted loop autoPlay playsInline onError={() => setFailed(src)} />
    );
  else if (img) content = <img src={img} alt="" loading="lazy" onError={() => setFailed(img)} />;
  else
    content = (
      <div className="market-media-placeholder">
        <PictureOutlined />
        {label ? <span>{label}</span> : null}
      </div>
    );
  return (
    <div ref={ref} className={className + fit}>
      {content}
    </div>
  );
}
