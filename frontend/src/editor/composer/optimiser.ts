// The prompt optimiser over the platform's streamed chat. The text before an optimisation is
// kept page-wide per node, so "还原原文" still works after the composer was closed and opened.
import { bareModelName } from '../../generation/model_config';
import type { InputItem } from '../../generation/node_inputs';
import { streamPlatformChat } from '../../generation/platform_calls';
import {
  cleanAnswer,
  EMPTY_ANSWER,
  lostTokens,
  NO_TEXT_MODEL,
  NOTHING_TO_OPTIMISE,
  OPTIMISE_FAILED,
  optimiserMessages,
  restoreMentions,
  type OptimiseMode,
} from './composer_rules';

const backups = new Map<string, string>();

export const backupOf = (nodeId: string) => backups.get(nodeId);
export const clearBackup = (nodeId: string) => backups.delete(nodeId);

export interface OptimiseJob {
  nodeId: string;
  value: string;
  inputs: readonly InputItem[];
  mode: OptimiseMode;
  textModel: string;
  onText: (text: string) => void;
  signal: AbortSignal;
  notify: { info: (t: string) => void; warning: (t: string) => void; error: (t: string) => void };
  chat?: typeof streamPlatformChat;
}

const aborted = (e: unknown, signal: AbortSignal) =>
  signal.aborted || (e instanceof Error && (e.name === 'AbortError' || e.message === '请求已取消'));

export async function optimisePrompt(job: OptimiseJob): Promise<void> {
  const { value, inputs, notify } = job;
  if (!value.trim() && !inputs.length) return notify.info(NOTHING_TO_OPTIMISE);
  const model = bareModelName(job.textModel.trim());
  if (!model) return notify.error(NO_TEXT_MODEL);
  backups.delete(job.nodeId);
  const chat = job.chat ?? streamPlatformChat;
  let partial = value;
  try {
    const answer = await chat(
      model,
      optimiserMessages(value, inputs, job.mode),
      (t) => {
        partial = t;
        job.onText(t);
      },
      job.signal,
    );
    const cleaned = cleanAnswer(answer);
    if (!cleaned) {
      job.onText(value);
      return notify.warning(EMPTY_ANSWER);
    }
    const { text, restored } = restoreMentions(value, cleaned);
    job.onText(text);
    backups.set(job.nodeId, value);
    if (restored) notify.warning(lostTokens(restored));
  } catch (e) {
    if (aborted(e, job.signal)) {
      job.onText(partial);
      backups.set(job.nodeId, value);
      return;
    }
    job.onText(value);
    notify.error(OPTIMISE_FAILED + (e instanceof Error ? e.message : String(e)));
  }
}
