// Pixel sizes of library pictures and videos: loomhall's file records carry none, so the page
// reads them from the media itself, once per file, for the cards that are shown.
import { useEffect, useSyncExternalStore } from 'react';
import type { Asset } from '../../stores/asset_store';
import { readImageSize, readVideoFacts, type PixelSize } from '../../storage/media';
import { text } from '../../util/read';

export type SizeProbe = (kind: 'image' | 'video', url: string) => Promise<PixelSize | null>;

// The element's own reading of the file, however long it takes; none when it cannot be read.
export const elementProbe: SizeProbe = (kind, url) =>
  kind === 'image' ? readImageSize(url) : readVideoFacts(url).then((facts) => facts.size);

const known = new Map<string, PixelSize>();
const asked = new Set<string>();
const listeners = new Set<() => void>();
let version = 0;

function subscribe(l: () => void) {
  listeners.add(l);
  return () => listeners.delete(l);
}

const stored = (a: Asset): PixelSize | null => {
  const w = Number(a.data.width);
  const h = Number(a.data.height);
  return w > 0 && h > 0 ? { width: w, height: h } : null;
};

const mediaUrlOf = (a: Asset) => text(a.kind === 'image' ? a.data.dataUrl : a.data.url);

// The asset's size as stored, else as read from its file (once that has answered), else none;
// none without an asset. Every view of an asset reads its size here.
export function useMediaSize(asset: Asset | null, probe: SizeProbe = elementProbe): PixelSize | null {
  useSyncExternalStore(subscribe, () => version);
  const own = asset ? stored(asset) : null;
  const kind = asset?.kind;
  const id = asset?.id ?? '';
  const url = !asset || own || (kind !== 'image' && kind !== 'video') ? '' : mediaUrlOf(asset);
  useEffect(() => {
    if (!url || asked.has(id) || (kind !== 'image' && kind !== 'video')) return;
    asked.add(id);
    void probe(kind, url).then((size) => {
      if (!size) return;
      known.set(id, size);
      version++;
      for (const l of listeners) l();
    });
  }, [id, kind, url, probe]);
  return own ?? (id ? known.get(id) : undefined) ?? null;
}
