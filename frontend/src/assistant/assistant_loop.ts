// The assistant's conversation with the model: the tools it offers, how one tool call runs, the
// loop of model calls and the history it keeps.
import { redactSecrets, ToolError, type ToolDefinition } from '../agent/tool_result';
import { validateToolArguments } from '../agent/tool_schema';
import type { ToolCall } from '../generation/platform_calls';
import * as T from './assistant_texts';
import { isRecord } from '../util/read';

export type ModelMessage =
  | { role: 'system'; content: string }
  | { role: 'user'; content: string }
  | { role: 'assistant'; content: string | null; tool_calls?: ToolCall[] }
  | { role: 'tool'; tool_call_id: string; content: string };

export type Chat = (
  messages: ModelMessage[],
  tools: unknown[],
  signal: AbortSignal,
) => Promise<{ content: string; toolCalls: ToolCall[] }>;

export interface AssistantTool {
  name: string;
  label: string;
  definition: ToolDefinition;
}

export class StopError extends Error {
  constructor() {
    super(T.TEXT_STOPPED);
    this.name = 'StopError';
  }
}

// A wait that ends early, with a stop, when the signal aborts.
export function abortableWait(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(new StopError());
    const done = () => {
      signal.removeEventListener('abort', onAbort);
      resolve();
    };
    const onAbort = () => {
      clearTimeout(timer);
      reject(new StopError());
    };
    const timer = setTimeout(done, ms);
    signal.addEventListener('abort', onAbort, { once: true });
  });
}

function countsOf(result: unknown): { running: number; waiting: number } {
  const data = isRecord(result) && isRecord(result.data) ? result.data : {};
  const counts = isRecord(data.counts) ? data.counts : {};
  const n = (v: unknown) => (typeof v === 'number' ? v : 0);
  return { running: n(counts.running), waiting: n(counts.waiting) };
}

export interface WaitClock {
  now: () => number;
  wait: (ms: number, signal: AbortSignal) => Promise<void>;
}

const realClock: WaitClock = { now: () => Date.now(), wait: abortableWait };

// get_generation here waits for results itself, so the model need not poll.
function waitingGeneration(definition: ToolDefinition, signal: () => AbortSignal, clock: WaitClock): ToolDefinition {
  return {
    ...definition,
    description: definition.description + '\n' + T.TEXT_GENERATION_WAIT_NOTE,
    handler: async (args) => {
      const started = clock.now();
      let result = await definition.handler(args);
      for (;;) {
        const { running, waiting } = countsOf(result);
        if (running + waiting <= 0 || clock.now() - started >= T.GENERATION_WAIT_MS) return result;
        await clock.wait(T.GENERATION_POLL_MS, signal());
        result = await definition.handler(args);
      }
    },
  };
}

export function assistantTools(
  definitions: readonly ToolDefinition[],
  signal: () => AbortSignal,
  clock: WaitClock = realClock,
): AssistantTool[] {
  const out: AssistantTool[] = [];
  for (const name of Object.keys(T.TOOL_LABELS)) {
    const d = definitions.find((x) => x.name === name);
    if (!d) continue;
    out.push({
      name,
      label: T.TOOL_LABELS[name],
      definition: name === 'get_generation' ? waitingGeneration(d, signal, clock) : d,
    });
  }
  return out;
}

export function modelTools(tools: readonly AssistantTool[]): unknown[] {
  return tools.map((t) => ({
    type: 'function',
    function: { name: t.name, description: t.definition.description, parameters: t.definition.input },
  }));
}

export function cut(text: string, limit: number): string {
  return text.length > limit ? text.slice(0, limit) + T.TEXT_CUT : text;
}

export interface CallOutcome {
  ok: boolean;
  summary: string;
  content: string;
  code?: string;
}

function failure(code: string, message: string): CallOutcome {
  return { ok: false, code, summary: message, content: JSON.stringify({ error: { code, message } }) };
}

export async function executeToolCall(
  call: ToolCall,
  tools: readonly AssistantTool[],
  secrets: () => readonly string[] = () => [],
): Promise<CallOutcome> {
  const outcome = await runCall(call, tools);
  // Nothing the page keeps secret goes to the model.
  const hide = (s: string) => redactSecrets(s, secrets());
  return { ...outcome, summary: hide(outcome.summary), content: hide(outcome.content) };
}

async function runCall(call: ToolCall, tools: readonly AssistantTool[]): Promise<CallOutcome> {
  const tool = tools.find((t) => t.name === call.function.name);
  if (!tool) return failure('UNKNOWN_TOOL', T.unknownToolText(call.function.name));
  const raw = call.function.arguments.trim();
  let args: unknown = {};
  if (raw !== '') {
    try {
      args = JSON.parse(raw);
    } catch {
      return failure('INVALID_ARGUMENT', T.TEXT_BAD_JSON);
    }
  }
  if (!isRecord(args)) return failure('INVALID_ARGUMENT', T.TEXT_NOT_OBJECT);
  const invalid = validateToolArguments(tool.definition.input, args);
  if (invalid !== undefined) return failure('INVALID_ARGUMENT', invalid);
  try {
    const result = await tool.definition.handler(args);
    const summary = isRecord(result) && typeof result.summary === 'string' ? result.summary : T.TEXT_DONE;
    return { ok: true, summary, content: cut(JSON.stringify(result ?? {}), T.RESULT_LIMIT) };
  } catch (err) {
    // A stop while get_generation waits ends the turn, not just the call.
    if (err instanceof StopError) throw err;
    if (err instanceof ToolError) return failure(err.code, err.message);
    const message = err instanceof Error && err.message ? cut(err.message, T.ERROR_LIMIT) : T.TEXT_RUN_FAILED;
    return failure('APP_ERROR', message);
  }
}

export type LoopEvent =
  | { kind: 'text'; text: string }
  | { kind: 'tool-start'; callId: string; name: string; label: string }
  | { kind: 'tool-end'; callId: string; ok: boolean; summary: string };

export async function runToolLoop(
  messages: readonly ModelMessage[],
  tools: readonly AssistantTool[],
  chat: Chat,
  signal: AbortSignal,
  emit: (e: LoopEvent) => void,
  secrets: () => readonly string[] = () => [],
): Promise<ModelMessage[]> {
  const produced: ModelMessage[] = [];
  const offered = modelTools(tools);
  const check = () => {
    if (signal.aborted) throw new StopError();
  };
  for (let step = 0; step < T.MAX_MODEL_CALLS; step++) {
    check();
    const reply = await chat([...messages, ...produced], offered, signal);
    check();
    const text = reply.content.trim();
    if (reply.toolCalls.length === 0) {
      const final = text || T.TEXT_NO_REPLY;
      produced.push({ role: 'assistant', content: final });
      emit({ kind: 'text', text: final });
      return produced;
    }
    produced.push({ role: 'assistant', content: text || null, tool_calls: reply.toolCalls });
    if (text) emit({ kind: 'text', text });
    for (const call of reply.toolCalls) {
      check();
      const tool = tools.find((t) => t.name === call.function.name);
      emit({ kind: 'tool-start', callId: call.id, name: call.function.name, label: tool?.label ?? call.function.name });
      const outcome = await executeToolCall(call, tools, secrets);
      emit({ kind: 'tool-end', callId: call.id, ok: outcome.ok, summary: outcome.summary });
      produced.push({ role: 'tool', tool_call_id: call.id, content: outcome.content });
    }
  }
  produced.push({ role: 'assistant', content: T.TEXT_TOO_MANY_STEPS });
  emit({ kind: 'text', text: T.TEXT_TOO_MANY_STEPS });
  return produced;
}

export function trimHistory(history: readonly ModelMessage[]): ModelMessage[] {
  let out = history.length > T.HISTORY_LIMIT ? history.slice(history.length - T.HISTORY_LIMIT) : [...history];
  while (out.length > 0 && out[0].role !== 'user') out = out.slice(1);
  return out;
}

export function userContent(text: string, selected: readonly string[]): string {
  const t = text.trim();
  if (selected.length === 0) return t;
  return t + '\n\n(当前选中的节点:' + selected.slice(0, T.MAX_SELECTED_IDS).join('、') + ')';
}

export function systemPrompt(title: string): string {
  return [
    '你是 QuillfenCanvas 里的画布助手,帮用户在画布上搭建和生成内容:文字、图片和视频节点、连线、提示词、三视图、分镜,以及生成并检查结果。',
    title
      ? '用户现在打开的画布是「' + title + '」,你的工具都作用在这张画布上。'
      : '你的工具都作用在用户当前打开的画布上。',
    '动手之前先用 get_canvas 看看画布;相关的节点和连线放在一次 edit_canvas 里建好;新节点放在已有内容旁边的空白处,不要盖住已有内容。',
    '生成会花用户的额度:只有用户要求生成时才直接调用 generate,之后说明出了多少张图、多少段视频;否则搭好后先问用户要不要生成。',
    '提交生成后用 get_generation 查看结果,说明失败的原因;内容审核没通过时,改写提示词再试一次。',
    '用户消息里的“当前选中的节点”是用户选中的节点 id,“这个”“选中的”指的就是它们。',
    '用简体中文回答,简短直接,说清做了什么、结果怎样,不要照搬工具返回的原始数据,也不要说出工具的名字。',
  ].join('\n');
}
