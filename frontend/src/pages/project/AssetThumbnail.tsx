// The square picture of an asset: its text, its cover, or the medium itself.
import { FileTextOutlined } from '@ant-design/icons';
import type { Asset } from '../../stores/asset_store';
import { coverImageUrl } from '../outside';
import { text } from '../../util/read';

export function AssetThumbnail({ asset, className }: { asset: Asset; className?: string }) {
  const cls = `asset-thumb${className ? ` ${className}` : ''}`;
  if (asset.kind === 'text')
    return (
      <div className={`${cls} asset-thumb-text`}>
        <FileTextOutlined />
        <span>{text(asset.data.content)}</span>
      </div>
    );
  const cover = coverImageUrl(asset.coverUrl);
  if (asset.kind === 'video')
    return (
      <div className={cls}>
        {cover ? (
          <img src={cover} alt="" loading="lazy" />
        ) : (
          <video src={`${text(asset.data.url)}#t=0.1`} muted preload="metadata" />
        )}
      </div>
    );
  return (
    <div className={cls}>
      <img src={cover || text(asset.data.dataUrl)} alt="" loading="lazy" />
    </div>
  );
}
