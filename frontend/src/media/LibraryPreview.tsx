// A library picture drawn small: loaded in one of a few slots, decoded at its drawn size, and its
// download stops when the preview goes, so the confirmed work does not wait for the connections.
import { useEffect, useRef } from 'react';
import { drawPicture, loadSizedPicture, PictureAborted } from '../api/sized_picture';
import { createSlots } from '../api/slots';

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
    const scale = Math.min(2, window.devicePixelRatio || 1);
    loadSizedPicture(slots, url, width * scale, stop.signal).then(
      (bitmap) => {
        if (canvas.current) drawPicture(canvas.current, bitmap);
        bitmap.close();
      },
      (e) => {
        if (!(e instanceof PictureAborted)) onError.current();
      },
    );
    return () => stop.abort();
  }, [url, width, active]);

  return <canvas ref={canvas} className={p.className} data-library-preview="" />;
}
