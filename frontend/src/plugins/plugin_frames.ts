// The page's side of the plugin frames: which window belongs to which plugin, the checked
// messages they send, the calls they have running, and the events passed between them.
import { createEventBus } from './event_bus';
import { handleCall, plain, type CallOwner } from './plugin_calls';
import type { AiCallIo } from './plugin_ai';
import { readFromFrame, type FromFrame, type ToFrame } from './protocol';

export const pageBus = createEventBus();
export interface FrameLink extends CallOwner {
  onMessage(m: FromFrame): void;
}

const frames = new Map<Window, FrameLink>();

export function frameUrl(): string {
  return new URL('plugin-frame.html', document.baseURI).href;
}

export function post(win: Window, m: ToFrame): void {
  // the frame's origin is opaque: no name to aim at; the frame is found by its window
  win.postMessage(m, '*');
}

// The calls of each frame still running, by the frame's call id, for its aborts.
const running = new Map<Window, Map<number, AbortController>>();

// Only the frame that made a call can cancel it.
function abortCall(win: Window, id: number) {
  running.get(win)?.get(id)?.abort();
}

window.addEventListener('message', (e: MessageEvent<unknown>) => {
  const link = e.source ? frames.get(e.source as Window) : undefined;
  if (!link) return;
  const m = readFromFrame(e.data);
  if (!m) return;
  if (m.t === 'call') void answer(link, e.source as Window, m);
  else if (m.t === 'abort') abortCall(e.source as Window, m.id);
  else if (m.t === 'emit') emitFromFrame(m.event, m.payload);
  else link.onMessage(m);
});

export function linkFrame(win: Window, link: FrameLink): () => void {
  frames.set(win, link);
  return () => {
    if (frames.get(win) !== link) return;
    frames.delete(win);
    // a frame that goes away takes its calls with it
    for (const c of running.get(win)?.values() ?? []) c.abort();
    running.delete(win);
  };
}

function emitFromFrame(event: string, payload: unknown) {
  pageBus.emit(event, payload);
  for (const win of frames.keys()) post(win, { t: 'event', event, payload });
}

async function answer(link: FrameLink, win: Window, m: Extract<FromFrame, { t: 'call' }>) {
  const controller = new AbortController();
  let calls = running.get(win);
  if (!calls) running.set(win, (calls = new Map<number, AbortController>()));
  calls.set(m.id, controller);
  const io: AiCallIo = {
    signal: controller.signal,
    onDelta: (text) => {
      if (!controller.signal.aborted) post(win, { t: 'delta', id: m.id, text: String(text) });
    },
  };
  try {
    post(win, { t: 'reply', id: m.id, ok: true, value: plain(await handleCall(link, m, io)) });
  } catch (err) {
    post(win, { t: 'reply', id: m.id, ok: false, value: err instanceof Error ? err.message : String(err) });
  } finally {
    running.get(win)?.delete(m.id);
  }
}
