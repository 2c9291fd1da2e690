// What video calls share across roads: the polling rules and the results of roads whose work
// is done before their handle is returned.
import { realClock, type Clock } from '../platform_calls';
import type { VideoResult } from './http';
import type { PollState, TaskHandle } from './road';

// Tests shorten these.
export const VIDEO_POLLING = {
  platformIntervalMs: 2500,
  platformMaxPolls: 720,
  // failed polls in a row that are still retried
  platformMaxFailures: 48,
  // polls in a row that find no task
  platformMaxMisses: 8,
  runMaxPolls: 120,
  seedanceIntervalMs: 5000,
  intervalMs: 2500,
  openaiMaxReferences: 7,
};

export const videoClock: { current: Clock } = { current: realClock };

// Finished results of the "platform" and "plugin" handles, for as long as the page lives.
export const finishedVideos = new Map<string, VideoResult>();

export const VIDEO_TASK_GONE = '视频任务已失效，请重新生成';

// The poll of a handle whose video was finished when it was made.
export function pollFinished(handle: TaskHandle): Promise<PollState> {
  const result = finishedVideos.get(handle.id);
  return Promise.resolve(result ? { status: 'completed', result } : { status: 'failed', error: VIDEO_TASK_GONE });
}
