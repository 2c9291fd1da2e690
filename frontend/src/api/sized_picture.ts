// A picture fetched and decoded at the width it is drawn, in one of a few slots. Stored pictures
// are full size: an <img> pours every byte through the page and decodes it whole, and keeps
// loading after it has gone, holding the few connections the browser gives one host.
import type { Slots } from './slots';

export class PictureAborted extends Error {}

type Decode = (blob: Blob, width: number) => Promise<ImageBitmap>;

const decodeHere: Decode = (blob, width) => createImageBitmap(blob, { resizeWidth: width, resizeQuality: 'medium' });

// A few decoding workers, each asked in turn; where workers cannot decode (no worker, no
// createImageBitmap in one), pictures are decoded on the page's thread.
const WORKERS = 3;
function workerDecoder(make: () => Worker): Decode {
  const pending = new Map<number, { resolve: (b: ImageBitmap) => void; reject: (e: Error) => void }>();
  let nextId = 1;
  let turn = 0;
  let workers: Worker[] | null = null;
  let broken = false;
  const start = () => {
    workers = Array.from({ length: WORKERS }, () => {
      const w = make();
      w.onmessage = (e: MessageEvent<{ id: number; bitmap?: ImageBitmap; error?: string }>) => {
        const p = pending.get(e.data.id);
        pending.delete(e.data.id);
        if (!p) return e.data.bitmap?.close();
        if (e.data.bitmap) p.resolve(e.data.bitmap);
        else p.reject(new Error(e.data.error ?? 'decode failed'));
      };
      w.onerror = () => {
        broken = true;
        for (const p of pending.values()) p.reject(new Error('decoder gone'));
        pending.clear();
      };
      return w;
    });
  };
  return (blob, width) => {
    if (broken || typeof Worker !== 'function') return decodeHere(blob, width);
    try {
      if (!workers) start();
    } catch {
      broken = true;
      return decodeHere(blob, width);
    }
    const id = nextId++;
    const w = workers![turn++ % WORKERS];
    // a worker that cannot decode says so; the page then decodes this one itself
    return new Promise<ImageBitmap>((resolve, reject) => {
      pending.set(id, { resolve, reject });
      w.postMessage({ id, blob, width });
    }).catch(() => decodeHere(blob, width));
  };
}

// A classic worker: its own file under sandbox/, which needs no connection (it gets the bytes).
const decode = workerDecoder(
  () => new Worker(new URL('./picture_worker.ts', import.meta.url), { name: 'picture-decode' }),
);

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
        const bitmap = await decode(await res.blob(), Math.max(1, Math.round(width)));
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
