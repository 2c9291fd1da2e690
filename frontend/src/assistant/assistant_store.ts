// The assistant's conversations, one per canvas and kept while the page lives, and the one
// conversation that may run at a time.
import { create } from 'zustand';
import {
  runToolLoop,
  StopError,
  systemPrompt,
  trimHistory,
  userContent,
  type AssistantTool,
  type Chat,
  type ModelMessage,
} from './assistant_loop';
import * as T from './assistant_texts';

export type DisplayItem =
  | { id: string; kind: 'user'; text: string }
  | { id: string; kind: 'assistant'; text: string }
  | {
      id: string;
      kind: 'tool';
      callId: string;
      name: string;
      label: string;
      status: 'running' | 'ok' | 'failed';
      summary: string;
    }
  | { id: string; kind: 'error'; text: string };

export interface Conversation {
  history: ModelMessage[];
  items: DisplayItem[];
}

export interface ChatModel {
  id: string;
  label?: string;
}

export interface SendRequest {
  canvasId: string;
  title: string;
  text: string;
  selected: readonly string[];
  tools: readonly AssistantTool[];
  chat: Chat;
  secrets?: () => readonly string[];
}

export interface AssistantState {
  open: boolean;
  model: string;
  models: ChatModel[];
  runningCanvas: string | null;
  conversations: Record<string, Conversation>;
  setOpen: (open: boolean) => void;
  toggle: () => void;
  setModel: (id: string) => void;
  setModels: (list: ChatModel[], preferred: string) => void;
  send: (request: SendRequest) => Promise<void>;
  stop: () => void;
  clear: (canvasId: string) => void;
}

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* the choice only lasts for this page then */
  }
}

let controller: AbortController | null = null;
let seq = 0;
const itemId = () => 'item-' + ++seq;

// The signal of the running conversation; an aborted one between runs.
export function assistantSignal(): AbortSignal {
  return controller?.signal ?? AbortSignal.abort();
}

export const useAssistantStore = create<AssistantState>((set, get) => {
  const conversation = (id: string): Conversation => get().conversations[id] ?? { history: [], items: [] };
  const update = (id: string, change: (c: Conversation) => Conversation) =>
    set((s) => ({
      conversations: { ...s.conversations, [id]: change(s.conversations[id] ?? { history: [], items: [] }) },
    }));
  const addItem = (id: string, item: DisplayItem) => update(id, (c) => ({ ...c, items: [...c.items, item] }));

  return {
    open: stored(T.OPEN_KEY) === '1',
    model: stored(T.MODEL_KEY) ?? '',
    models: [],
    runningCanvas: null,
    conversations: {},
    setOpen(open) {
      store(T.OPEN_KEY, open ? '1' : '0');
      set({ open });
    },
    toggle() {
      get().setOpen(!get().open);
    },
    setModel(id) {
      store(T.MODEL_KEY, id);
      set({ model: id });
    },
    setModels(list, preferred) {
      const has = (id: string) => list.some((m) => m.id === id);
      const current = get().model;
      const model = has(current) ? current : has(preferred) ? preferred : (list[0]?.id ?? '');
      set({ models: list, model });
    },

    async send({ canvasId, title, text, selected, tools, chat, secrets }) {
      const trimmed = text.trim();
      if (trimmed === '' || get().runningCanvas !== null) return;
      const mine = new AbortController();
      controller = mine;
      set({ runningCanvas: canvasId });
      addItem(canvasId, { id: itemId(), kind: 'user', text: trimmed });
      const history = trimHistory(conversation(canvasId).history);
      const user: ModelMessage = { role: 'user', content: userContent(trimmed, selected) };
      const messages: ModelMessage[] = [{ role: 'system', content: systemPrompt(title) }, ...history, user];
      try {
        const produced = await runToolLoop(
          messages,
          tools,
          chat,
          mine.signal,
          (e) => {
            if (e.kind === 'text') addItem(canvasId, { id: itemId(), kind: 'assistant', text: e.text });
            else if (e.kind === 'tool-start')
              addItem(canvasId, {
                id: itemId(),
                kind: 'tool',
                callId: e.callId,
                name: e.name,
                label: e.label,
                status: 'running',
                summary: '',
              });
            else
              update(canvasId, (c) => ({
                ...c,
                items: c.items.map((it) =>
                  it.kind === 'tool' && it.callId === e.callId && it.status === 'running'
                    ? { ...it, status: e.ok ? 'ok' : 'failed', summary: e.summary }
                    : it,
                ),
              }));
          },
          secrets,
        );
        update(canvasId, (c) => ({ ...c, history: [...history, user, ...produced] }));
      } catch (err) {
        const stopped = err instanceof StopError || mine.signal.aborted;
        const note: ModelMessage = {
          role: 'assistant',
          content: stopped ? T.TEXT_USER_STOPPED_NOTE : T.TEXT_FAILED_NOTE,
        };
        const message = err instanceof Error && err.message ? err.message : T.TEXT_CHAT_FAILED;
        update(canvasId, (c) => ({
          history: [...history, user, note],
          items: [
            ...c.items.map((it) =>
              it.kind === 'tool' && it.status === 'running'
                ? { ...it, status: 'failed' as const, summary: stopped ? T.TEXT_STOPPED : T.TEXT_INTERRUPTED }
                : it,
            ),
            { id: itemId(), kind: 'error', text: stopped ? T.TEXT_STOPPED_ERROR : message },
          ],
        }));
      } finally {
        set({ runningCanvas: null });
        if (controller === mine) controller = null;
      }
    },

    stop() {
      controller?.abort();
    },

    clear(canvasId) {
      if (get().runningCanvas === canvasId) return;
      set((s) => {
        const rest = { ...s.conversations };
        delete rest[canvasId];
        return { conversations: rest };
      });
    },
  };
});
