// Tool definitions and the forms in which a tool's outcome goes back to whoever called it.
import type { ToolSchema } from './tool_schema';

export type ToolRisk = 'L0' | 'L1';

export interface HandlerResult {
  summary: string;
  data?: unknown;
}

export interface ToolDefinition {
  name: string;
  description: string;
  // L0 only reads; L1 changes something or costs credits.
  risk: ToolRisk;
  input: ToolSchema;
  handler(args: Record<string, unknown>): Promise<HandlerResult> | HandlerResult;
}

// Codes the tools use; the canvas assistant adds UNKNOWN_TOOL.
export type ToolErrorCode =
  'APP_NOT_READY' | 'INVALID_ARGUMENT' | 'NO_OPEN_CANVAS' | 'NOTHING_TO_UNDO' | 'APP_ERROR' | 'UNKNOWN_TOOL';

export class ToolError extends Error {
  readonly code: string;
  constructor(code: ToolErrorCode | (string & {}), message: string) {
    super(message);
    this.name = 'ToolError';
    this.code = code;
  }
}

export interface ToolResult {
  isError?: true;
  content: { type: 'text'; text: string }[];
}

export const riskAnnotations: Readonly<Record<ToolRisk, Record<string, boolean>>> = {
  L0: { readOnlyHint: true },
  L1: { readOnlyHint: false, destructiveHint: false },
};

// Shorter values are no secrets worth the name; cutting them out would garble ordinary text.
const MIN_SECRET_LENGTH = 8;

function usable(secrets: readonly string[]): string[] {
  return secrets
    .filter((s) => typeof s === 'string' && s.length >= MIN_SECRET_LENGTH)
    .sort((a, b) => b.length - a.length);
}

// Every occurrence of a secret becomes "***".
export function redactSecrets(text: string, secrets: readonly string[]): string {
  let out = text;
  for (const secret of usable(secrets)) out = out.split(secret).join('***');
  return out;
}

// The JSON text of value with the secrets taken out of every text in it.
function jsonWithout(value: unknown, secrets: readonly string[]): string {
  const list = usable(secrets);
  if (list.length === 0) return JSON.stringify(value);
  return JSON.stringify(value, (_key, v: unknown) => (typeof v === 'string' ? redactSecrets(v, list) : v));
}

export function toolSuccessResult(result: HandlerResult, secrets: readonly string[] = []): ToolResult {
  return { content: [{ type: 'text', text: jsonWithout(result, secrets) }] };
}

export function toolErrorResult(code: string, message: string, secrets: readonly string[] = []): ToolResult {
  return { isError: true, content: [{ type: 'text', text: jsonWithout({ code, message }, secrets) }] };
}
