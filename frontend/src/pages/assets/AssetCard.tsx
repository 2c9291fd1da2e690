// One asset on the library page, with its actions.
import { Button, Tag } from 'antd';
import { memo } from 'react';
import type { Asset } from '../../stores/asset_store';
import { COPY, DELETE, DOWNLOAD, EDIT, IN_CLOUD, NO_COVER, NO_TAGS, UPLOAD_ONE, VIEW } from './asset_texts';
import { cardCover, kindLabel, sourceText, summaryOf } from './asset_rules';
import { drawnPictureUrl } from '../../storage/drawn_size';
import { useMediaSize } from './media_sizes';
import { text } from '../../util/read';

export interface AssetActions {
  view: (a: Asset) => void;
  edit: (a: Asset) => void;
  copy: (a: Asset) => void;
  download: (a: Asset) => void;
  upload: (a: Asset) => void;
  remove: (a: Asset) => void;
}

// The widest a cover gets: the grid's columns are at least 230 px, so none reaches twice that.
const COVER_WIDTH = 460;

export const AssetCard = memo(function AssetCard({
  asset,
  uploading,
  actions,
}: {
  asset: Asset;
  uploading: boolean;
  actions: AssetActions;
}) {
  const cover = cardCover(asset);
  const size = useMediaSize(asset);
  const media = asset.kind === 'image' || asset.kind === 'video';
  return (
    <div className="asset-card" data-asset-id={asset.id} data-kind={asset.kind}>
      <div className="asset-cover">
        {cover ? (
          <img src={drawnPictureUrl(cover, COVER_WIDTH)} alt="" loading="lazy" />
        ) : asset.kind === 'text' ? (
          <div className="asset-cover-text">{text(asset.data.content)}</div>
        ) : (
          <div className="asset-cover-empty">{NO_COVER}</div>
        )}
      </div>
      <div className="asset-card-body">
        <strong className="asset-title" title={asset.title}>
          {asset.title}
        </strong>
        <div className="asset-source">{sourceText(asset)}</div>
        <div className="asset-kind-tags">
          {asset.cloudId ? <Tag color="blue">{IN_CLOUD}</Tag> : null}
          <Tag>{kindLabel(asset)}</Tag>
        </div>
        <div className="asset-summary">{summaryOf(asset, size)}</div>
        <div className="asset-tags">{asset.tags.length ? asset.tags.slice(0, 3).join(' · ') : NO_TAGS}</div>
        <div className="asset-actions">
          <Button size="small" type="text" onClick={() => actions.view(asset)}>
            {VIEW}
          </Button>
          {asset.kind !== 'video' ? (
            <Button size="small" type="text" onClick={() => actions.edit(asset)}>
              {EDIT}
            </Button>
          ) : null}
          {asset.kind === 'text' ? (
            <Button size="small" type="text" onClick={() => actions.copy(asset)}>
              {COPY}
            </Button>
          ) : null}
          {media ? (
            <Button size="small" type="text" onClick={() => actions.download(asset)}>
              {DOWNLOAD}
            </Button>
          ) : null}
          {!asset.cloudId ? (
            <Button size="small" type="text" loading={uploading} onClick={() => actions.upload(asset)}>
              {UPLOAD_ONE}
            </Button>
          ) : null}
          <Button size="small" type="text" danger onClick={() => actions.remove(asset)}>
            {DELETE}
          </Button>
        </div>
      </div>
    </div>
  );
});
