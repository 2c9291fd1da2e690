// What the node-view tests share: the editor's handlers as spies, and downloads of pictures held
// open until a test answers them, with the decode and the drawing stubbed.
import { vi } from 'vitest';
import { canvasPalette } from '../src/canvas/canvas_theme';
import type { NodeViewHandlers } from '../src/canvas/nodes';

export function nodeHandlers(): NodeViewHandlers & { palette: ReturnType<typeof vi.fn> } {
  return {
    palette: vi.fn(() => canvasPalette.light),
    hover: vi.fn(),
    contentChange: vi.fn(),
    openPanel: vi.fn(),
    titleChange: vi.fn(),
    toggleBatch: vi.fn(),
    setBatchPrimary: vi.fn(),
    retry: vi.fn(),
    generate: vi.fn(),
    viewImage: vi.fn(),
    contextMenu: vi.fn(),
  };
}

export interface Download {
  url: string;
  signal: AbortSignal;
  answer: (r: Response) => void;
}

// Stubs fetch, createImageBitmap (as `decode`) and the 2D context (its drawImage as `draw`);
// every download waits in `downloads` and fails once its signal aborts.
export function stubDownloads(decode: ReturnType<typeof vi.fn>, draw: ReturnType<typeof vi.fn>): Download[] {
  const downloads: Download[] = [];
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
    const signal = init.signal!;
    return new Promise<Response>((answer, refuse) => {
      downloads.push({ url, signal, answer });
      signal.addEventListener('abort', () => refuse(new DOMException('aborted', 'AbortError')));
    });
  });
  vi.stubGlobal('createImageBitmap', decode);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({
    drawImage: draw,
  } as unknown as CanvasRenderingContext2D);
  return downloads;
}
