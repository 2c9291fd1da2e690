// Header entries whose work lives in other rooms. The storyboard's are filled here; the pages
// room fills the dialogs and the account menu it owns, since the editor may not reach up into it.
import type { ComponentType } from 'react';
import { exportFilmBurnt, exportFilmWithSrt, openLibrary } from '../../storyboard/film_commands';
import type { LibraryKind } from '../../storyboard/texts';

export interface HeaderHooks {
  exportFilm?(canvasId: string, burn: boolean): void | Promise<void>;
  openLibrary?(canvasId: string, kind: LibraryKind): void;
  NewProjectDialog?: ComponentType<{ open: boolean; onClose: () => void }>;
  PublishDialog?: ComponentType<{ open: boolean; canvasId: string; onClose: () => void }>;
  AccountMenu?: ComponentType;
}

export const headerHooks: HeaderHooks = {
  exportFilm: (canvasId, burn) => (burn ? exportFilmBurnt(canvasId) : exportFilmWithSrt(canvasId)),
  openLibrary,
};
