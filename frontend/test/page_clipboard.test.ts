// The canvas clipboard outlives the editor it was filled in, not the session of its account.
import { describe, expect, test } from 'vitest';
import { useAuthStore } from '../src/stores/auth_store';
import { pageClipboard } from '../src/editor/page_clipboard';

const clip = { nodes: [{ id: 'a', type: 'text', position: { x: 0, y: 0 }, width: 1, height: 1 }], connections: [] };

describe('page clipboard', () => {
  test('kept while signed in, emptied when the session ends', () => {
    useAuthStore.setState({ status: 'authed' });
    pageClipboard.current = clip as never;
    useAuthStore.setState({ status: 'authed', notice: null });
    expect(pageClipboard.current).toBe(clip);
    useAuthStore.setState({ status: 'anonymous', user: null });
    expect(pageClipboard.current).toBeNull();
  });
});
