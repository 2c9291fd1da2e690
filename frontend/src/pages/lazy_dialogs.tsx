// The account dialogs of the pages, loaded the first time they open.
import { lazyDialog } from '../shell/lazy_dialog';

export const StorageDialog = lazyDialog(() => import('./StorageDialog').then((m) => m.StorageDialog));
export const CreditsDialog = lazyDialog(() => import('./CreditsDialog').then((m) => m.CreditsDialog));
