// The storyboard's header entries for the open canvas: the film export and the card libraries.
import type { LibraryKind } from './texts';

type FilmExport = (burn: boolean) => Promise<void>;
type LibraryOpener = (kind: LibraryKind) => void;

const exports = new Map<string, FilmExport>();
const libraries = new Map<string, LibraryOpener>();

function register<T>(map: Map<string, T>, canvasId: string, value: T): () => void {
  map.set(canvasId, value);
  return () => {
    if (map.get(canvasId) === value) map.delete(canvasId);
  };
}

export function registerFilmExport(canvasId: string, run: FilmExport): () => void {
  return register(exports, canvasId, run);
}

export function registerLibraryOpener(canvasId: string, open: LibraryOpener): () => void {
  return register(libraries, canvasId, open);
}

export const EXPORT_FILM_WITH_SRT = '导出成片(附 SRT 字幕)';
export const EXPORT_FILM_BURNT = '导出成片并烧录字幕';

export function exportFilmWithSrt(canvasId: string): Promise<void> {
  return exports.get(canvasId)?.(false) ?? Promise.resolve();
}

export function exportFilmBurnt(canvasId: string): Promise<void> {
  return exports.get(canvasId)?.(true) ?? Promise.resolve();
}

// Opens (or switches to) one library of the canvas; nothing when that canvas is not open.
export function openLibrary(canvasId: string, kind: LibraryKind): void {
  libraries.get(canvasId)?.(kind);
}
