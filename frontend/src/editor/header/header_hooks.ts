// Header entries whose work lives in other rooms; each room fills its own.
import type { CanvasDocument } from '../../canvas/types';

export type LibraryKind = 'character' | 'scene' | 'prop';

export interface HeaderHooks {
  exportFilm?(canvasId: string, burn: boolean): void | Promise<void>;
  openLibrary?(canvasId: string, kind: LibraryKind): void;
  exportCanvas?(doc: CanvasDocument): Promise<void>;
}

export const headerHooks: HeaderHooks = {};
