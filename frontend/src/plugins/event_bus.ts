// A page-wide (or frame-wide) map from event name to its handlers; one failing handler does not
// keep the event from the others.
export type Handler = (payload: unknown) => void;

export interface EventBus {
  emit(event: string, payload: unknown): void;
  on(event: string, handler: Handler): () => void;
}

export function createEventBus(): EventBus {
  const handlers = new Map<string, Set<Handler>>();
  return {
    emit(event, payload) {
      for (const h of [...(handlers.get(event) ?? [])]) {
        try {
          h(payload);
        } catch (err) {
          console.error(`[canvas-event] handler for "${event}" failed`, err);
        }
      }
    },
    on(event, handler) {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      return () => void set.delete(handler);
    },
  };
}
