// The one module that talks to the desktop program. Inside the shell the bridge object
// `window.__QUILLFEN__` exists; everything else here is built on `invoke`.

export interface HostBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): () => void;
}

declare global {
  interface Window {
    __QUILLFEN__?: HostBridge;
  }
}

export function inShell(): boolean {
  return typeof window !== 'undefined' && window.__QUILLFEN__ != null;
}

export function invoke<T = unknown>(cmd: string, args?: unknown): Promise<T> {
  const bridge = typeof window !== 'undefined' ? window.__QUILLFEN__ : undefined;
  if (!bridge) return Promise.reject(new Error('不在桌面程序中'));
  return bridge.invoke(cmd, args) as Promise<T>;
}

// Follows one of the program's events; outside the shell nothing ever comes. Returns the unlisten.
export function listen(event: string, handler: (payload: unknown) => void): () => void {
  const bridge = typeof window !== 'undefined' ? window.__QUILLFEN__ : undefined;
  if (!bridge) return () => {};
  return bridge.listen(event, (e) => handler(e.payload));
}

// A rejection of the bridge carries plain text; callers want an Error.
export function errorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  return String(value);
}
