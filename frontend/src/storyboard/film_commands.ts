// The film export of the open canvas, for the header's menu entries.
type FilmExport = (burn: boolean) => Promise<void>;

const exports = new Map<string, FilmExport>();

export function registerFilmExport(canvasId: string, run: FilmExport): () => void {
  exports.set(canvasId, run);
  return () => {
    if (exports.get(canvasId) === run) exports.delete(canvasId);
  };
}

export const EXPORT_FILM_WITH_SRT = '导出成片(附 SRT 字幕)';
export const EXPORT_FILM_BURNT = '导出成片并烧录字幕';

export function exportFilmWithSrt(canvasId: string): Promise<void> {
  return exports.get(canvasId)?.(false) ?? Promise.resolve();
}

export function exportFilmBurnt(canvasId: string): Promise<void> {
  return exports.get(canvasId)?.(true) ?? Promise.resolve();
}
