// The one module that talks to the desktop program. Inside the shell the bridge object
// `window.__QUILLFEN__` exists; everything else here is built on `invoke`.

// What a listener of a shell event receives.
export interface HostEvent {
  event: string;
  payload: unknown;
}

export interface HostBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (e: HostEvent) => void): () => void;
}

declare global {
  interface Window {
    __QUILLFEN__?: HostBridge;
  }
}

const NOT_IN_SHELL = '不在桌面程序中';

export function inShell(): boolean {
  return typeof window !== 'undefined' && window.__QUILLFEN__ != null;
}

export function invoke<T = unknown>(cmd: string, args?: unknown): Promise<T> {
  const bridge = typeof window !== 'undefined' ? window.__QUILLFEN__ : undefined;
  if (!bridge) return Promise.reject(new Error(NOT_IN_SHELL));
  return bridge.invoke(cmd, args) as Promise<T>;
}

// Subscribes to a shell event; resolves to the function that ends the subscription. Outside
// the shell there are no events: it rejects.
export function listen(event: string, handler: (e: HostEvent) => void): Promise<() => void> {
  const bridge = typeof window !== 'undefined' ? window.__QUILLFEN__ : undefined;
  if (!bridge) return Promise.reject(new Error(NOT_IN_SHELL));
  try {
    return Promise.resolve(bridge.listen(event, handler));
  } catch (err) {
    return Promise.reject(err instanceof Error ? err : new Error(String(err)));
  }
}

// A rejection of the bridge carries plain text; callers want an Error.
export function errorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  return String(value);
}
