import type { ReactNode } from 'react';
import { PictureOutlined } from '@ant-design/icons';
// An image node: the picture fitted whole (stretched when resized freely), or the empty card
// with its size setting.
import type { CanvasNode } from '../../types';
import { DEFAULT_SIZE_TEXT, IMAGE_HEADER, SIZE_RAISED_TIP } from '../texts';
import { mediaUrl, meta, str } from '../read';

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

// `sentSize`: the size a run sends when the model raises the one set.
export function ImageView({ node, sentSize }: { node: CanvasNode; sentSize?: string }) {
  const m = meta(node);
  const src = mediaUrl(m.content);
  if (!src)
    return (
      <EmptyMediaCard
        header={IMAGE_HEADER}
        size={sizeText(sentSize ?? m.size)}
        raised={sentSize !== undefined}
        icon={<PictureOutlined />}
      />
    );
  return (
    <img
      className="node-picture"
      src={src}
      alt={str(node.title)}
      draggable={false}
      style={{ objectFit: m.freeResize ? 'fill' : 'contain' }}
    />
  );
}
