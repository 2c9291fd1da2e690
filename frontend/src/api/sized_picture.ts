// A picture fetched and decoded at the width it is drawn, in one of a few slots. Stored pictures
// are full size: an <img> pours every byte through the page and decodes it whole, and keeps
// loading after it has gone, holding the few connections the browser gives one host.
import type { Slots } from './slots';

export class PictureAborted extends Error {}

// Resolves with the decoded picture `width` pixels wide; rejects on a failed download or decode,
// and with PictureAborted once `signal` aborts (the slot is given back at once).
export function loadSizedPicture(
  slots: Slots,
  url: string,
  width: number,
  signal: AbortSignal,
  priority = 0,
): Promise<ImageBitmap> {
  return new Promise((resolve, reject) => {
    let release = () => {};
    const stop = () => {
      release();
      reject(new PictureAborted());
    };
    if (signal.aborted) return stop();
    signal.addEventListener('abort', stop, { once: true });
    const load = async () => {
      try {
        const res = await fetch(url, { signal });
        if (!res.ok) throw new Error(String(res.status));
        const bitmap = await createImageBitmap(await res.blob(), {
          resizeWidth: Math.max(1, Math.round(width)),
          resizeQuality: 'medium',
        });
        if (signal.aborted) bitmap.close();
        else resolve(bitmap);
      } catch (e) {
        if (!signal.aborted) reject(e instanceof Error ? e : new Error(String(e)));
      } finally {
        signal.removeEventListener('abort', stop);
        release();
      }
    };
    // started a task later: loads going together (a closing dialog) each give their slot back in
    // turn, and the next in line must not start a download that is stopped at once
    release = slots.acquire(() => {
      setTimeout(() => {
        if (signal.aborted) release();
        else void load();
      });
    }, priority);
  });
}

// Draws a decoded picture into a canvas at its own size.
export function drawPicture(canvas: HTMLCanvasElement, bitmap: ImageBitmap): void {
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d')?.drawImage(bitmap, 0, 0);
}
