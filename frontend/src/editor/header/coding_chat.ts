// Asking QuillfenCoding for a chat docked beside the canvas: the slot is shown and published
// first, so the chat window finds its place when it opens.
import { invoke } from '../../host/host';
import { useCodingDockStore, waitPublished } from '../../shell/coding_dock_store';
import { CODING_CHAT_FAILED } from './header_texts';

export function chatFailureText(err: unknown): string {
  if (typeof err === 'string' && err) return err;
  if (err instanceof Error && err.message) return err.message;
  return CODING_CHAT_FAILED;
}

// Resolves to the failure's text, or null once the request went out.
export async function requestCodingChat(): Promise<string | null> {
  const dock = useCodingDockStore.getState();
  dock.begin();
  await waitPublished();
  try {
    await invoke('open_coding_chat');
    return null;
  } catch (err) {
    if (useCodingDockStore.getState().status === 'waiting') useCodingDockStore.getState().setStatus('off');
    return chatFailureText(err);
  }
}
