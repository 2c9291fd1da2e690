// A library picture drawn small. Library pictures are stored full size, tens of megabytes: an
// <img> pours every byte through the page, decodes it whole, and keeps loading after its dialog
// has closed, holding the few connections the browser gives one host while the confirmed work
// waits for them. A preview loads in one of a few slots, is decoded off the page at its drawn
// size, and its download stops when the preview goes.
import { useEffect, useRef } from 'react';
import { createSlots } from '../util/slots';

export const MAX_PREVIEW_LOADS = 3;
const slots = createSlots(MAX_PREVIEW_LOADS);

export function livePreviewLoads(): number {
  return slots.live();
}

// `active`: false once the dialog closes; what is drawn stays, what is still loading stops.
export function LibraryPreview(p: {
  url: string;
  width: number;
  active: boolean;
  className?: string;
  onError: () => void;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const onError = useRef(p.onError);
  onError.current = p.onError;
  const { url, width, active } = p;

  useEffect(() => {
    if (!active) return;
    const stop = new AbortController();
    let release = () => {};
    const load = async () => {
      try {
        const res = await fetch(url, { signal: stop.signal });
        if (!res.ok) throw new Error(String(res.status));
        const scale = Math.min(2, window.devicePixelRatio || 1);
        const bitmap = await createImageBitmap(await res.blob(), {
          resizeWidth: Math.max(1, Math.round(width * scale)),
          resizeQuality: 'medium',
        });
        const c = canvas.current;
        if (c && !stop.signal.aborted) {
          c.width = bitmap.width;
          c.height = bitmap.height;
          c.getContext('2d')?.drawImage(bitmap, 0, 0);
        }
        bitmap.close();
      } catch {
        if (!stop.signal.aborted) onError.current();
      } finally {
        release();
      }
    };
    // started a task later: previews going together (a closing dialog) each give their slot
    // back in turn, and the next in line must not start a download that is stopped at once
    release = slots.acquire(() => {
      setTimeout(() => {
        if (stop.signal.aborted) release();
        else void load();
      });
    });
    return () => {
      stop.abort();
      release();
    };
  }, [url, width, active]);

  return <canvas ref={canvas} className={p.className} data-library-preview="" />;
}
