// Model call scripts: the runner and the readers of what a script returns. Until the sandboxed
// runner is in place, a model with a script fails with a clear message.

export type ScriptCapability = 'image' | 'video' | 'audio' | 'text';

export interface ModelScriptRun {
  capability: ScriptCapability;
  script: string;
  // The call configuration: bare `model`, `baseUrl`, `apiKey`, `systemPrompt`, `reasoningEffort`.
  config: { model: string; baseUrl: string; apiKey: string; [key: string]: unknown };
  prompt?: string;
  images?: string[];
  messages?: unknown[];
  params?: Record<string, unknown>;
  signal?: AbortSignal;
  onDelta?: (text: string) => void;
  // The model's display label, for the confirmation before a script first runs.
  label?: string;
}

export const SCRIPTS_NOT_READY = '模型调用脚本尚未接入';

export function runModelScript(run: ModelScriptRun): Promise<unknown> {
  void run;
  return Promise.reject(new Error(SCRIPTS_NOT_READY));
}

export function readScriptImages(result: unknown): { id: string; dataUrl: string }[] {
  void result;
  throw new Error(SCRIPTS_NOT_READY);
}

export function readScriptVideo(result: unknown): { blob: Blob } | { url: string; mimeType: string } {
  void result;
  throw new Error(SCRIPTS_NOT_READY);
}

export function readScriptAudio(result: unknown, format: string): Promise<Blob> {
  void result;
  void format;
  return Promise.reject(new Error(SCRIPTS_NOT_READY));
}
