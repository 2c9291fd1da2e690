// The listings of a generation's poll loop (image, video and 3D tasks).
// Each listing of a poll gets its own time limit; tests shorten it.
export const POLL_REQUEST = { limitMs: 15_000 };
export const POLL_REQUEST_TIMEOUT = '查询生成任务超时';

// A listing that took longer than its limit: a transient failure of that one poll.
export class PollTimeout extends Error {
  constructor() {
    super(POLL_REQUEST_TIMEOUT);
    this.name = 'PollTimeout';
  }
}

// One listing of a poll: a gateway that takes the request and never answers fails this poll
// (the request is aborted) instead of holding the loop past its own limit.
export async function limitedListing<T>(list: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const ctl = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      reject(new PollTimeout());
      ctl.abort();
    }, POLL_REQUEST.limitMs);
  });
  try {
    return await Promise.race([list(ctl.signal), late]);
  } finally {
    clearTimeout(timer);
  }
}
