// The page's half of the agent bridge: announces the tools to the kit, answers its calls and
// sign-in requests, and names the signed-in user.
import type { HostEvent } from '../host/host';
import { failureMessage, runTool } from './run_tool';
import { TEXT_CALL_WITHOUT_NAME, TEXT_DUPLICATE_TOOL, TEXT_SIGN_IN_INCOMPLETE } from './texts';
import { redactSecrets, riskAnnotations, toolErrorResult, type ToolDefinition, type ToolResult } from './tool_result';
import { isRecord } from '../util/read';

export const KIT_REGISTER = 'plugin:quillfen-kit|register';
export const KIT_REPLY = 'plugin:quillfen-kit|reply';
export const KIT_SET_ACCOUNT = 'plugin:quillfen-kit|set_account';
export const KIT_CALL_EVENT = 'quillfen-kit:call';
export const KIT_SIGN_IN_EVENT = 'quillfen-kit:sign-in';

export type SignInResult = { status: 'signed-in' | 'declined' | 'pending' } | { status: 'failed'; message: string };

export interface SignInRequest {
  token: string;
  account: string;
}

export type SignInHandler = (request: SignInRequest) => Promise<SignInResult>;

export type Invoke = (cmd: string, args?: unknown) => Promise<unknown>;
export type Listen = (event: string, handler: (e: HostEvent) => void) => Promise<() => void>;

export interface KitBridgeOptions {
  // The secrets of the page (session token, provider keys), kept out of every answer.
  secrets?: () => readonly string[];
}

export interface KitBridge {
  registerTools: (definitions: readonly ToolDefinition[]) => Promise<void>;
  onSignIn: (handler: SignInHandler) => Promise<() => void>;
  setAccount: (value: string | number | null | undefined) => Promise<void>;
  // The list calls are served from.
  tools: () => readonly ToolDefinition[];
}

export function createKitBridge(invoke: Invoke, listen: Listen, options: KitBridgeOptions = {}): KitBridge {
  const secrets = options.secrets ?? (() => []);
  let tools: readonly ToolDefinition[] = [];
  let listening: Promise<unknown> | null = null;

  // A reply that does not arrive leaves the kit to answer TIMEOUT.
  const reply = (id: number, result: unknown) => invoke(KIT_REPLY, { id, result }).catch(() => undefined);

  async function answerCall(payload: unknown): Promise<void> {
    if (!isRecord(payload) || typeof payload.id !== 'number') return;
    const id = payload.id;
    let result: ToolResult;
    if (typeof payload.name !== 'string') {
      result = toolErrorResult('APP_ERROR', TEXT_CALL_WITHOUT_NAME);
    } else {
      try {
        result = await runTool(tools, payload.name, payload.arguments, secrets);
      } catch (err) {
        result = toolErrorResult('APP_ERROR', failureMessage(err), secrets());
      }
    }
    await reply(id, result);
  }

  function subscribed(): Promise<unknown> {
    if (listening) return listening;
    const attempt = listen(KIT_CALL_EVENT, (e) => void answerCall(e.payload));
    listening = attempt;
    // A failed attempt is forgotten, so the next registration tries again.
    attempt.catch(() => {
      if (listening === attempt) listening = null;
    });
    return attempt;
  }

  async function registerTools(definitions: readonly ToolDefinition[]): Promise<void> {
    const names = new Set<string>();
    for (const d of definitions) {
      if (names.has(d.name)) throw new Error(TEXT_DUPLICATE_TOOL + d.name);
      names.add(d.name);
    }
    const previous = tools;
    const list = [...definitions];
    tools = list;
    try {
      await subscribed();
      await invoke(KIT_REGISTER, {
        tools: list.map((d) => ({
          name: d.name,
          description: d.description,
          inputSchema: d.input,
          annotations: riskAnnotations[d.risk],
        })),
      });
    } catch (err) {
      if (tools === list) tools = previous;
      throw err;
    }
  }

  async function answerSignIn(payload: unknown, handler: SignInHandler): Promise<void> {
    if (!isRecord(payload) || typeof payload.id !== 'number') return;
    const { id, token, account } = payload;
    if (typeof token !== 'string' || typeof account !== 'string') {
      await reply(id, { status: 'failed', message: TEXT_SIGN_IN_INCOMPLETE });
      return;
    }
    let result: SignInResult;
    try {
      result = await handler({ token, account });
    } catch (err) {
      result = { status: 'failed', message: failureMessage(err) };
    }
    if (isRecord(result) && result.status === 'failed' && typeof result.message === 'string')
      result = { ...result, message: redactSecrets(result.message, [...secrets(), token]) };
    await reply(id, result);
  }

  return {
    registerTools,
    onSignIn: (handler) => listen(KIT_SIGN_IN_EVENT, (e) => void answerSignIn(e.payload, handler)),
    setAccount: async (value) => {
      await invoke(KIT_SET_ACCOUNT, { account: value == null ? '' : String(value) });
    },
    tools: () => tools,
  };
}
