// The messages between the page and a script's sandboxed worker. The page trusts none of the
// worker's: the script can post any of them itself.
import type { WireReply, WireRequest } from './script_http';

export interface RunMessage {
  script: string;
  prompt: string;
  images: unknown[];
  messages: unknown[];
  params: Record<string, unknown>;
  model: string;
  baseUrl: string;
  apiKey: string;
  systemPrompt: string;
  reasoningEffort: string | undefined;
  // Whether the caller takes partial text (`onDelta` is then given to the script).
  streams: boolean;
}

export type PageToWorker =
  { type: 'run'; run: RunMessage } | { type: 'reply'; id: number; reply: WireReply } | { type: 'abort' };

export type WorkerToPage =
  | { type: 'request'; id: number; request: WireRequest }
  | { type: 'delta'; text: string }
  | { type: 'done'; result: unknown }
  | { type: 'fail'; message: string; abort: boolean };
