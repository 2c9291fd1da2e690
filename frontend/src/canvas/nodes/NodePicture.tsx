// A node's picture: its loading state until it is drawn, then the picture decoded at the width it
// is drawn. A canvas opens with many full-size pictures at once; they load a few at a time, those
// on screen first, so the ones in view show at once instead of all arriving together late.
import { createContext, useContext, useEffect, useRef, useState } from 'react';
import { drawPicture, loadSizedPicture, PictureAborted } from '../../api/sized_picture';
import { createSlots } from '../../api/slots';
import { PICTURE_FAILED, PICTURE_LOADING } from './texts';

export const MAX_PICTURE_LOADS = 4;
const slots = createSlots(MAX_PICTURE_LOADS, { batched: true });

export function livePictureLoads(): number {
  return slots.live();
}

// How many times its box a picture is decoded: more when zoomed in, so it stays sharp. It
// changes only when the zoom crosses a power of two, and every picture then decodes once again.
export function pictureDetail(k: number): number {
  if (!(k > 1)) return 1;
  return Math.min(4, 2 ** Math.ceil(Math.log2(k) - 1e-9));
}
export const PictureDetailContext = createContext(1);

// Pictures decoded lately, by address and width: a node that comes back into view, or the far
// and near drawings of one node, draw again without a download.
const KEPT_PICTURES = 24;
const kept = new Map<string, ImageBitmap>();
function keptPicture(key: string): ImageBitmap | undefined {
  const b = kept.get(key);
  if (b) {
    kept.delete(key);
    kept.set(key, b);
  }
  return b;
}
function keepPicture(key: string, b: ImageBitmap) {
  kept.set(key, b);
  while (kept.size > KEPT_PICTURES) {
    const [oldest, bitmap] = kept.entries().next().value!;
    kept.delete(oldest);
    bitmap.close();
  }
}
export function forgetPictures(): void {
  for (const b of kept.values()) b.close();
  kept.clear();
}

// Decoded widths go up in steps: a resize decodes again only now and then, not on every frame.
const WIDTH_STEP = 128;

// The pixel width to decode: the box at the zoom's detail on this screen, never beyond the
// picture's own width when it is known.
export function decodeWidth(boxWidth: number, scale: number, natural?: number): number {
  const ratio = Math.min(2, window.devicePixelRatio || 1);
  const w = Math.ceil((Math.max(1, boxWidth) * scale * ratio) / WIDTH_STEP) * WIDTH_STEP;
  return natural && natural > 0 ? Math.min(w, Math.ceil(natural)) : w;
}

// 0 on screen, else how far off it lies in pixels: pictures in view load first.
function distanceOffScreen(el: Element): number {
  const r = el.getBoundingClientRect();
  const dx = Math.max(0, r.left - window.innerWidth, -r.right);
  const dy = Math.max(0, r.top - window.innerHeight, -r.bottom);
  return dx + dy;
}

type Shown = 'loading' | 'drawn' | 'plain' | 'failed';

export function NodePicture(p: {
  src: string;
  boxWidth: number;
  naturalWidth?: number;
  // the part of the box width drawn at zoom 1 (far drawings are drawn small)
  scale?: number;
  fit: 'contain' | 'fill';
  alt?: string;
  className?: string;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const detail = useContext(PictureDetailContext);
  const width = decodeWidth(p.boxWidth, (p.scale ?? 1) * detail, p.naturalWidth);
  const [shown, setShown] = useState<{ src: string; state: Shown }>({ src: p.src, state: 'loading' });
  const state = shown.src === p.src ? shown.state : 'loading';
  const { src } = p;

  useEffect(() => {
    const c = canvas.current;
    if (!c) return;
    const key = `${width}@${src}`;
    const ready = keptPicture(key);
    if (ready) {
      drawPicture(c, ready);
      setShown({ src, state: 'drawn' });
      return;
    }
    const stop = new AbortController();
    loadSizedPicture(slots, src, width, stop.signal, distanceOffScreen(c)).then(
      (bitmap) => {
        drawPicture(c, bitmap);
        keepPicture(key, bitmap);
        setShown({ src, state: 'drawn' });
      },
      // the browser may still draw what it cannot decode here (a vector picture)
      (e) => {
        if (!(e instanceof PictureAborted)) setShown({ src, state: 'plain' });
      },
    );
    return () => stop.abort();
  }, [src, width]);

  const className = `node-picture${p.className ? ` ${p.className}` : ''}`;
  if (state === 'plain' || state === 'failed')
    return state === 'plain' ? (
      <img
        className={className}
        src={src}
        alt={p.alt ?? ''}
        draggable={false}
        style={{ objectFit: p.fit }}
        data-picture={state}
        onError={() => setShown({ src, state: 'failed' })}
      />
    ) : (
      <div className="node-status node-picture-state" data-picture={state}>
        {PICTURE_FAILED}
      </div>
    );
  return (
    <>
      <canvas
        ref={canvas}
        className={className}
        // kept in flow while it loads, so the state beside it is not a positioned piece to paint
        style={{ objectFit: p.fit, display: state === 'loading' ? 'none' : undefined }}
        role="img"
        aria-label={p.alt || undefined}
        data-picture={state}
        data-picture-src={src}
      />
      {state === 'loading' ? (
        <div className="node-status node-picture-state" data-picture-loading="">
          <span className="node-spinner" aria-hidden />
          {p.scale !== undefined && p.scale < 1 ? null : PICTURE_LOADING}
        </div>
      ) : null}
    </>
  );
}
