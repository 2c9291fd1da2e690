// The page's one tool set, and its registration with the kit while the signed-in app is shown.
import type { AgentTools } from './canvas_tool_host';
import { buildAgentTools } from './canvas_tools';
import { registerTools } from './kit';
import { kitWarn } from './log';
import { createToolHost } from './tool_host';

let built: AgentTools | null = null;

export function agentTools(): AgentTools {
  built ??= buildAgentTools(createToolHost());
  return built;
}

// Registers every tool and returns what takes them back, so a signed-out page offers none.
export function offerAgentTools(): () => void {
  const tools = agentTools();
  registerTools([...tools.always, ...tools.canvas]).catch((err: unknown) => kitWarn(err));
  return () => {
    registerTools([]).catch((err: unknown) => kitWarn(err));
  };
}
