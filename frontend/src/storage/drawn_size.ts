// Pictures fetched at the size they are drawn: loomhall makes a copy of a library picture at a
// few widths, so the web view never shrinks a large picture on every frame it draws it.
import { fileIdFromUrl } from '../api/client';

// The widths loomhall makes copies at (the service keeps the same list).
export const PICTURE_STEPS: readonly number[] = [128, 256, 512, 1024, 2048];

// The smallest step at least `drawnWidth` CSS pixels times the pixel ratio, or null when the
// picture is drawn wider than every step (the full file serves).
export function pictureStep(drawnWidth: number, pixelRatio: number): number | null {
  const ratio = Number.isFinite(pixelRatio) && pixelRatio > 0 ? pixelRatio : 1;
  const needed = drawnWidth * ratio;
  if (!Number.isFinite(needed)) return null;
  return PICTURE_STEPS.find((step) => step >= needed) ?? null;
}

// The address to draw a picture from at `drawnWidth` CSS pixels wide: a raw file of loomhall gets
// its width bound; any other address (and a picture drawn wider than every step) stays as it is.
export function drawnPictureUrl(url: string, drawnWidth: number, pixelRatio = devicePixelRatio()): string {
  const step = pictureStep(drawnWidth, pixelRatio);
  if (step === null || !url || !fileIdFromUrl(url) || /[?#]/.test(url)) return url;
  return `${url}?w=${step}`;
}

// Pictures asked for before their elements exist, each held until it has arrived: the elements
// drawing them later find them in the web view's cache. (An element's own request starts only
// when the element is in the page.)
const ahead = new Set<HTMLImageElement>();
export function fetchAhead(urls: Iterable<string>): void {
  if (typeof Image === 'undefined') return;
  for (const url of new Set(urls)) {
    if (!url) continue;
    const img = new Image();
    img.onload = img.onerror = () => ahead.delete(img);
    ahead.add(img);
    img.src = url;
  }
}

function devicePixelRatio(): number {
  return typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1;
}

// The zoom a canvas's pictures are chosen for: k rounded up to a power of √2, so their copies
// change only when the zoom has moved that far, never on each frame of a zoom.
export function zoomBand(k: number): number {
  if (!Number.isFinite(k) || k <= 0) return 1;
  return Math.SQRT2 ** Math.ceil(Math.log2(k) * 2 - 1e-9);
}
