// The one module that talks to the desktop program. Inside the shell the bridge object
// `window.__QUILLFEN__` exists; everything else here is built on `invoke`.

// What a listener of a shell event receives.
export interface HostEvent {
  event: string;
  payload: unknown;
}

export interface HostBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  // Bytes sent beside the arguments as they are; programs before it lack it.
  invokeBytes?(cmd: string, args: unknown, bytes: Blob): Promise<unknown>;
  listen(event: string, handler: (e: HostEvent) => void): () => void;
}

declare global {
  interface Window {
    __QUILLFEN__?: HostBridge;
  }
}

const NOT_IN_SHELL = '不在桌面程序中';
const NO_BYTES = '桌面程序不支持直接传送字节';

export function inShell(): boolean {
  return typeof window !== 'undefined' && window.__QUILLFEN__ != null;
}

export function invoke<T = unknown>(cmd: string, args?: unknown): Promise<T> {
  const bridge = typeof window !== 'undefined' ? window.__QUILLFEN__ : undefined;
  if (!bridge) return Promise.reject(new Error(NOT_IN_SHELL));
  return bridge.invoke(cmd, args) as Promise<T>;
}

// Whether the program takes bytes beside a call's arguments (invokeBytes).
export function takesBytes(): boolean {
  return typeof window !== 'undefined' && typeof window.__QUILLFEN__?.invokeBytes === 'function';
}

// A call whose bytes travel as they are, not as text in the message: large pieces cost the
// page's process several copies as base64.
export function invokeBytes<T = unknown>(cmd: string, args: unknown, bytes: Blob): Promise<T> {
  const bridge = typeof window !== 'undefined' ? window.__QUILLFEN__ : undefined;
  if (!bridge) return Promise.reject(new Error(NOT_IN_SHELL));
  if (!bridge.invokeBytes) return Promise.reject(new Error(NO_BYTES));
  return bridge.invokeBytes(cmd, args, bytes) as Promise<T>;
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
