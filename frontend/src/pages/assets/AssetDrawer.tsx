// "资产详情": an asset shown whole.
import { Button, Drawer, Tag } from 'antd';
import type { Asset } from '../../stores/asset_store';
import { CONTENT, COPY_TEXT, DETAILS, DOWNLOAD_IMAGE, DOWNLOAD_VIDEO, NOTE, NO_COVER } from './asset_texts';
import { assetNote, cardCover, kindLabel, mediaFacts } from './asset_rules';
import { text } from '../../util/read';
import { useMediaSize } from './media_sizes';

function Facts({ asset }: { asset: Asset }) {
  return <span>{mediaFacts(asset, useMediaSize(asset))}</span>;
}

export function AssetDrawer({
  asset,
  onClose,
  onCopy,
  onDownload,
}: {
  asset: Asset | null;
  onClose: () => void;
  onCopy: (a: Asset) => void;
  onDownload: (a: Asset) => void;
}) {
  const cover = asset ? cardCover(asset) : '';
  const note = asset ? assetNote(asset) : '';
  return (
    <Drawer open={!!asset} title={DETAILS} size={520} onClose={onClose} destroyOnHidden>
      {asset ? (
        <div className="asset-details">
          <div className="asset-details-cover">
            {cover ? (
              <img src={cover} alt="" />
            ) : asset.kind === 'text' ? (
              <div className="asset-cover-text">{text(asset.data.content)}</div>
            ) : (
              <div className="asset-cover-empty">{NO_COVER}</div>
            )}
          </div>
          <h3>{asset.title}</h3>
          <div className="asset-kind-tags">
            <Tag>{kindLabel(asset)}</Tag>
            {asset.tags.map((t) => (
              <Tag key={t}>{t}</Tag>
            ))}
          </div>
          <h4>{CONTENT}</h4>
          <div className="asset-details-content">
            {asset.kind === 'text' ? (
              <pre>{text(asset.data.content)}</pre>
            ) : asset.kind === 'video' ? (
              <video src={text(asset.data.url)} controls preload="metadata" />
            ) : (
              <Facts asset={asset} />
            )}
          </div>
          {note ? (
            <>
              <h4>{NOTE}</h4>
              <p>{note}</p>
            </>
          ) : null}
          {asset.kind === 'text' ? (
            <Button onClick={() => onCopy(asset)}>{COPY_TEXT}</Button>
          ) : (
            <Button onClick={() => onDownload(asset)}>
              {asset.kind === 'video' ? DOWNLOAD_VIDEO : DOWNLOAD_IMAGE}
            </Button>
          )}
        </div>
      ) : null}
    </Drawer>
  );
}
