// The desktop program as the kit bridge sees it: the commands it invokes and the events it
// listens to, with the kit's replies kept per id.
import type { HostEvent } from '../src/host/host';

export interface Call {
  cmd: string;
  args: unknown;
}

export class FakeKit {
  calls: Call[] = [];
  listeners = new Map<string, Set<(e: HostEvent) => void>>();
  replies = new Map<number, unknown>();
  // Per command: an error to reject with instead of answering.
  failing = new Map<string, Error>();
  failListen = false;
  listenCount = 0;
  private waiting = new Map<number, (value: unknown) => void>();

  invoke = (cmd: string, args?: unknown): Promise<unknown> => {
    this.calls.push({ cmd, args });
    const failure = this.failing.get(cmd);
    if (failure) return Promise.reject(failure);
    if (cmd === 'plugin:quillfen-kit|reply') {
      const { id, result } = args as { id: number; result: unknown };
      this.replies.set(id, result);
      this.waiting.get(id)?.(result);
    }
    return Promise.resolve(null);
  };

  listen = (event: string, handler: (e: HostEvent) => void): Promise<() => void> => {
    this.listenCount++;
    if (this.failListen) return Promise.reject(new Error('listen failed'));
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(handler);
    return Promise.resolve(() => this.listeners.get(event)?.delete(handler));
  };

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h({ event, payload });
  }

  // The reply for id, once it comes.
  reply(id: number): Promise<unknown> {
    if (this.replies.has(id)) return Promise.resolve(this.replies.get(id));
    return new Promise((resolve) => this.waiting.set(id, resolve));
  }

  // Emits a call and waits for its reply.
  async call(id: number, name: unknown, args: unknown = {}): Promise<unknown> {
    this.emit('quillfen-kit:call', { name, arguments: args, id });
    return this.reply(id);
  }

  commands(cmd: string): unknown[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}

// The object inside a tool result's text.
export function textOf(result: unknown): unknown {
  const r = result as { content: { text: string }[] };
  return JSON.parse(r.content[0].text);
}
