// Header entries whose work lives in other rooms; each room fills its own. The pages room fills
// the dialogs and the account menu it owns, since the editor may not reach up into the pages.
import type { ComponentType } from 'react';

export type LibraryKind = 'character' | 'scene' | 'prop';

export interface HeaderHooks {
  exportFilm?(canvasId: string, burn: boolean): void | Promise<void>;
  openLibrary?(canvasId: string, kind: LibraryKind): void;
  NewProjectDialog?: ComponentType<{ open: boolean; onClose: () => void }>;
  PublishDialog?: ComponentType<{ open: boolean; canvasId: string; onClose: () => void }>;
  AccountMenu?: ComponentType;
}

export const headerHooks: HeaderHooks = {};
