// The character, scene and prop cards: a header, the picture or a stand-in, the name and the
// description.
import type { ReactNode } from 'react';
import type { CanvasNode } from '../../types';
import { mediaUrl, meta } from '../read';
import { usePlanePicture } from '../picture_zoom';

// the thumbnail's width on the plane (nodes.css)
const THUMB_WIDTH = 64;

export function CardView({
  node,
  header,
  extra,
  name,
  lines,
  stand,
}: {
  node: CanvasNode;
  header: string;
  extra?: string;
  name: string;
  lines: ReactNode[];
  stand: string;
}) {
  const src = usePlanePicture(mediaUrl(meta(node).content), THUMB_WIDTH);
  return (
    <div className="node-card">
      <div className="node-header">
        <span>{header}</span>
        {extra ? <span className="node-size">{extra}</span> : null}
      </div>
      <div className="node-card-row">
        <div className="node-card-thumb">
          {src ? <img src={src} alt="" draggable={false} /> : <span className="node-card-stand">{stand}</span>}
        </div>
        <div className="node-card-info">
          <div className="node-card-name">{name}</div>
          {lines.map((l, i) => (
            <div key={i} className="node-card-text">
              {l}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
