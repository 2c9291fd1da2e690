// Header entries whose work lives in other rooms; each room fills its own.
export type LibraryKind = 'character' | 'scene' | 'prop';

export interface HeaderHooks {
  exportFilm?(canvasId: string, burn: boolean): void | Promise<void>;
  openLibrary?(canvasId: string, kind: LibraryKind): void;
}

export const headerHooks: HeaderHooks = {};
