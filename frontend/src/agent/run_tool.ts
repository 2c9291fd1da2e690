// Running one tool call: look the tool up, check its arguments, run its handler and shape
// whatever happens as a tool result. Used by the kit bridge and the canvas assistant alike.
import { notReadyText, TEXT_BAD_HANDLER_RESULT } from './texts';
import { validateToolArguments } from './tool_schema';
import {
  ToolError,
  toolErrorResult,
  toolSuccessResult,
  type HandlerResult,
  type ToolDefinition,
  type ToolResult,
} from './tool_result';
import { isRecord } from '../util/read';

// The text of a thrown value that is not an Error.
export function thrownText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

export function failureMessage(err: unknown): string {
  return err instanceof Error ? err.message : thrownText(err);
}

function nextTurn(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// `secrets` is asked when the answer is made, so a key configured meanwhile is left out too.
export async function runTool(
  tools: readonly ToolDefinition[],
  name: string,
  args: unknown,
  secrets: () => readonly string[] = () => [],
): Promise<ToolResult> {
  const definition = tools.find((t) => t.name === name);
  if (!definition) return toolErrorResult('APP_NOT_READY', notReadyText(name), secrets());
  const invalid = validateToolArguments(definition.input, args);
  if (invalid !== undefined) return toolErrorResult('INVALID_ARGUMENT', invalid, secrets());
  try {
    // A handler that throws at once fails here like one that rejects later.
    await nextTurn();
    const result: unknown = await definition.handler(args as Record<string, unknown>);
    if (!isRecord(result) || typeof result.summary !== 'string') throw new Error(TEXT_BAD_HANDLER_RESULT);
    return toolSuccessResult(result as unknown as HandlerResult, secrets());
  } catch (err) {
    if (err instanceof ToolError) return toolErrorResult(err.code, err.message, secrets());
    return toolErrorResult('APP_ERROR', failureMessage(err), secrets());
  }
}
