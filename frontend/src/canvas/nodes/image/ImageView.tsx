import { useState, type ReactNode } from 'react';
import { PictureOutlined } from '@ant-design/icons';
// An image node: the picture fitted whole (stretched when resized freely), or the empty card
// with its size setting.
import type { CanvasNode } from '../../types';
import { DEFAULT_SIZE_TEXT, IMAGE_HEADER, PICTURE_FAILED, PICTURE_LOADING, SIZE_RAISED_TIP } from '../texts';
import { mediaUrl, meta } from '../read';
import { usePlanePicture } from '../picture_zoom';
import { text as str } from '../../../util/read';

// "1024x1024" or "1024×1024" as the card shows it; anything else is the default.
export function sizeText(size: unknown): string {
  const m = /^\s*(\d+)\s*[x×*]\s*(\d+)\s*$/i.exec(str(size));
  return m ? `${m[1]} × ${m[2]}` : DEFAULT_SIZE_TEXT;
}

export function EmptyMediaCard({
  header,
  size,
  raised,
  icon,
}: {
  header: string;
  size?: string;
  // the size is the one the model needs, not the one set
  raised?: boolean;
  icon: ReactNode;
}) {
  return (
    <div className="node-empty">
      <div className="node-header">
        <span>{header}</span>
        {size !== undefined ? (
          <span
            className="node-size"
            data-size-raised={raised ? '' : undefined}
            title={raised ? SIZE_RAISED_TIP : undefined}
          >
            {size}
          </span>
        ) : null}
      </div>
      <div className="node-empty-icon" aria-hidden>
        {icon}
      </div>
    </div>
  );
}

// The pixel size an empty image node's run sends; `raised` when the model needs more pixels than
// the size set.
export interface SentSize {
  size: string;
  raised: boolean;
}

export function ImageView({ node, sentSize }: { node: CanvasNode; sentSize?: SentSize }) {
  const m = meta(node);
  const full = mediaUrl(m.content);
  const src = usePlanePicture(full, node.width);
  if (!full)
    return (
      <EmptyMediaCard
        header={IMAGE_HEADER}
        size={sizeText(sentSize?.size ?? m.size)}
        raised={sentSize?.raised}
        icon={<PictureOutlined />}
      />
    );
  // a new size keeps the element, which shows the old picture until the new one has loaded
  return <NodePicture key={full} src={src} alt={str(node.title)} fit={m.freeResize ? 'fill' : 'contain'} />;
}

// The picture, with its loading state in its place until the web view has decoded it (on its own
// threads: a large picture arrives and decodes well after the canvas shows).
function NodePicture({ src, alt, fit }: { src: string; alt: string; fit: 'fill' | 'contain' }) {
  const [state, setState] = useState<'loading' | 'drawn' | 'failed'>('loading');
  const shown = (img: HTMLImageElement) =>
    img.decode().then(
      () => setState('drawn'),
      () => setState('drawn'),
    );
  return (
    <>
      <img
        className="node-picture"
        src={src}
        alt={alt}
        draggable={false}
        decoding="async"
        data-picture={state}
        // kept in flow while it loads, so the state beside it is not a positioned piece to paint
        style={{ objectFit: fit, display: state === 'drawn' ? undefined : 'none' }}
        onLoad={(e) => void shown(e.currentTarget)}
        onError={() => setState('failed')}
      />
      {state !== 'drawn' ? (
        <div className="node-status node-picture-state" data-picture-state={state}>
          {state === 'loading' ? <span className="node-spinner" aria-hidden /> : null}
          {state === 'loading' ? PICTURE_LOADING : PICTURE_FAILED}
        </div>
      ) : null}
    </>
  );
}
