// @vitest-environment node
// A gateway that takes each request and never answers: every listing of a poll has its own time
// limit, so the image and video waits end by their own rules, and a stop still stops.
import { createServer, type Server, type Socket } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { api } from '../src/api/client';
import { limitedListing, POLL_REQUEST, PollTimeout, POLL_REQUEST_TIMEOUT } from '../src/api/poll_listing';
import { setToken } from '../src/api/session';
import { setBackendBase } from '../src/host/backend_base';
import { defaultConfig, platformChannel } from '../src/generation/model_config';
import {
  PLATFORM_IMAGE_TIMEOUT,
  readPlatformVideoStatus,
  waitForPlatformImages,
  type Clock,
} from '../src/generation/platform_calls';
import { submitVideo, type RequestConfig } from '../src/generation/providers';
import { cancelledError } from '../src/generation/providers/errors';
import { VIDEO_POLLING, videoClock } from '../src/generation/providers/video_tasks';

// Accepts every connection, reads what comes, answers nothing.
let server: Server;
const held: Socket[] = [];
let closed = 0;
beforeAll(async () => {
  server = createServer((socket) => {
    held.push(socket);
    socket.on('data', () => undefined);
    socket.on('close', () => closed++);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as { port: number };
  setBackendBase(`http://127.0.0.1:${port}`);
  setToken('tok-1');
});
afterAll(async () => {
  for (const s of held) s.destroy();
  await new Promise((resolve) => server.close(resolve));
});

const saved = { request: { ...POLL_REQUEST }, video: { ...VIDEO_POLLING } };
const realVideoClock = videoClock.current;
afterEach(() => {
  vi.restoreAllMocks();
  Object.assign(POLL_REQUEST, saved.request);
  Object.assign(VIDEO_POLLING, saved.video);
  videoClock.current = realVideoClock;
});

// Time moves only when a wait sleeps.
function fakeClock(): Clock {
  let t = 0;
  return {
    now: () => t,
    sleep: (ms, signal) => {
      if (signal?.aborted) return Promise.reject(cancelledError());
      t += ms;
      return Promise.resolve();
    },
  };
}

const videoConfig = (): RequestConfig => {
  const ref = 'quillfen-platform::vid';
  return {
    ...defaultConfig(),
    channels: [platformChannel([{ name: 'vid', label: '视频模型', capability: 'video', limits: {} }])],
    models: [ref],
    model: ref,
    videoModel: ref,
  };
};

describe('a stalled gateway', () => {
  test('a listing past its limit fails that poll and its request is given up', async () => {
    POLL_REQUEST.limitMs = 100;
    const before = closed;
    await expect(limitedListing((signal) => api.listGenerations('image', undefined, signal))).rejects.toThrow(
      PollTimeout,
    );
    // the abandoned request's connection is closed, not left open
    await vi.waitFor(() => expect(closed).toBeGreaterThan(before));
  });

  test('a call that ignores the abort still ends at the limit', async () => {
    POLL_REQUEST.limitMs = 50;
    await expect(limitedListing(() => new Promise(() => undefined))).rejects.toThrow(POLL_REQUEST_TIMEOUT);
  });

  test('the image wait ends with its timeout text', async () => {
    POLL_REQUEST.limitMs = 100;
    await expect(waitForPlatformImages('g1', 5000, { clock: fakeClock() })).rejects.toThrow(PLATFORM_IMAGE_TIMEOUT);
  });

  test('a video status read is a transient failure; the video wait ends with its timeout text', async () => {
    POLL_REQUEST.limitMs = 100;
    await expect(readPlatformVideoStatus('v1')).rejects.toThrow(PollTimeout);
    VIDEO_POLLING.platformMaxFailures = 2;
    videoClock.current = fakeClock();
    vi.spyOn(api, 'createGeneration').mockResolvedValue({ id: 'v1' });
    await expect(submitVideo(videoConfig(), '走')).rejects.toThrow('平台视频生成超时，请稍后重试');
  });

  test('a stop during a stalled listing stops the video wait', async () => {
    POLL_REQUEST.limitMs = 200;
    videoClock.current = fakeClock();
    vi.spyOn(api, 'createGeneration').mockResolvedValue({ id: 'v1' });
    const stop = new AbortController();
    const listed = vi.spyOn(api, 'listGenerations');
    const run = submitVideo(videoConfig(), '走', [], [], [], { signal: stop.signal });
    await vi.waitFor(() => expect(listed).toHaveBeenCalled());
    stop.abort();
    await expect(run).rejects.toThrow('请求已取消');
  });
});
