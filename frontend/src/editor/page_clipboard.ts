// The canvas clipboard of the page, not of one editor: nodes copied in one canvas paste into
// any canvas opened after it (another episode, another project). Its nodes name the account's
// media, so it empties when that account's session ends.
import { useAuthStore } from '../stores/auth_store';
import type { Clipboard } from './actions/commands';

export const pageClipboard: { current: Clipboard | null } = { current: null };

useAuthStore.subscribe((s, before) => {
  if (before.status === 'authed' && s.status !== 'authed') pageClipboard.current = null;
});
