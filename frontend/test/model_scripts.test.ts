// @vitest-environment node
// The model call script runner: the page's rules for the worker's requests, stop and the time
// limit, the script's parameters and helpers. The worker's side runs in-process here, behind
// structured cloning as across a real worker; the real worker runs in the browser tests.
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  createScriptRunner,
  type ScriptRunnerDeps,
  type ScriptRunRequest,
  type WorkerLike,
} from '../src/generation/scripts/run_model_script';
import { createScriptHost, POLL_TIMEOUT_TEXT } from '../src/generation/scripts/script_host';
import type { PageToWorker, RunMessage, WorkerToPage } from '../src/generation/scripts/messages';

const LOOMHALL = 'http://127.0.0.1:5000';
const PAGE = 'http://127.0.0.1:4173';
const KEY = 'sk-live-1234567890';

// A worker whose inside is the real script host, with messages cloned both ways.
class InProcessWorker implements WorkerLike {
  onmessage: ((e: MessageEvent<WorkerToPage>) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  terminated = false;
  private host = createScriptHost((msg) => {
    const copy = structuredClone(msg);
    queueMicrotask(() => {
      if (!this.terminated) this.onmessage?.({ data: copy } as MessageEvent<WorkerToPage>);
    });
  });
  postMessage(msg: PageToWorker): void {
    const copy = structuredClone(msg);
    queueMicrotask(() => {
      if (!this.terminated) this.host.onMessage(copy);
    });
  }
  terminate(): void {
    this.terminated = true;
  }
}

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
  signal: AbortSignal;
}

function setup(
  answer: (url: string, init: RequestInit) => Promise<Response> | Response = () => Response.json({ ok: 1 }),
) {
  const sent: Sent[] = [];
  const workers: InProcessWorker[] = [];
  const deps: ScriptRunnerDeps = {
    createWorker: () => {
      const w = new InProcessWorker();
      workers.push(w);
      return w;
    },
    ensureConfirmed: () => Promise.resolve(),
    fetch: async (url, init) => {
      sent.push({
        url,
        method: String(init.method),
        headers: init.headers as Record<string, string>,
        body: init.body,
        signal: init.signal!,
      });
      return answer(url, init);
    },
    forbiddenOrigins: () => [LOOMHALL, PAGE],
    timeLimitMs: 30 * 60 * 1000,
  };
  const run = createScriptRunner(deps);
  const start = (script: string, baseUrl = 'https://prov.test', extra: Partial<ScriptRunRequest> = {}) =>
    run({ capability: 'text', script, config: { model: 'm1', baseUrl, apiKey: KEY }, ...extra });
  return { sent, workers, start, deps };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('requests of a script', () => {
  const refused = (origin: string) => `只能访问渠道地址 ${origin}`;
  test.each([
    {
      name: 'http.post joins the path to the base and adds JSON and the bearer',
      base: 'https://prov.test/api/v3',
      call: `http.post('images/edits', { a: 1 })`,
      url: 'https://prov.test/api/v3/images/edits',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${KEY}` },
    },
    {
      name: 'http.get adds /v1 and the query, and no content type',
      base: 'https://prov.test/',
      call: `http.get('/videos/7', { params: { a: 1, b: 'x y', none: null } })`,
      url: 'https://prov.test/v1/videos/7?a=1&b=x+y',
      headers: { Authorization: `Bearer ${KEY}` },
    },
    {
      name: 'the script headers win over the defaults, whatever their case',
      base: 'https://prov.test',
      call: `http.post('/x', 'raw', { headers: { authorization: 'Token t', 'content-type': 'text/plain' } })`,
      url: 'https://prov.test/v1/x',
      headers: { authorization: 'Token t', 'content-type': 'text/plain' },
    },
    {
      name: 'request adds no bearer; an absolute URL on the channel is kept',
      base: 'https://prov.test/v1',
      call: `request({ method: 'post', url: 'HTTPS://prov.test/other', data: 'raw', headers: { 'X-Key': apiKey } })`,
      url: 'https://prov.test/other',
      headers: { 'X-Key': KEY },
    },
    {
      name: 'request with an object body sends it as JSON',
      base: 'https://prov.test',
      call: `request({ method: 'PUT', url: 'tasks/1', data: { b: 2 } })`,
      url: 'https://prov.test/v1/tasks/1',
      headers: { 'Content-Type': 'application/json' },
    },
  ])('$name', async ({ base, call, url, headers }) => {
    const { sent, start } = setup();
    expect(await start(`return await ${call};`, base)).toEqual({ ok: 1 });
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe(url);
    expect(sent[0].headers).toEqual(headers);
  });

  test.each([
    {
      name: 'another host',
      base: 'https://prov.test',
      call: `http.get('https://evil.test/v1/x')`,
      shown: 'https://prov.test',
    },
    {
      name: 'another port of the host',
      base: 'https://prov.test',
      call: `http.get('https://prov.test:8443/x')`,
      shown: 'https://prov.test',
    },
    {
      name: "loomhall's origin",
      base: 'https://prov.test',
      call: `request({ url: '${LOOMHALL}/api/auth/me' })`,
      shown: 'https://prov.test',
    },
    {
      name: "the page's origin",
      base: 'https://prov.test',
      call: `request({ url: '${PAGE}/index.html' })`,
      shown: 'https://prov.test',
    },
    { name: "a channel on loomhall's origin", base: `${LOOMHALL}/v1`, call: `http.get('/models')`, shown: LOOMHALL },
    { name: "a channel on the page's origin", base: PAGE, call: `http.get('/models')`, shown: PAGE },
    {
      name: 'user info in the address',
      base: 'https://prov.test',
      call: `request({ url: 'https://u:p@prov.test/x' })`,
      shown: 'https://prov.test',
    },
    {
      name: 'a base that is no web address',
      base: 'ftp://prov.test',
      call: `http.get('/x')`,
      shown: 'ftp://prov.test',
    },
  ])('$name is refused before any request', async ({ base, call, shown }) => {
    const { sent, start } = setup();
    const out = await start(`try { await ${call}; return 'reached'; } catch (e) { return e.message; }`, base);
    expect(out).toBe(refused(shown));
    expect(sent).toEqual([]);
  });

  test('a redirect is not followed', async () => {
    const { start } = setup(() => ({ type: 'opaqueredirect', status: 0 }) as Response);
    await expect(start(`return await http.get('/x')`)).rejects.toThrow(
      '模型调用脚本执行失败：只能访问渠道地址 https://prov.test',
    );
  });

  test('form data crosses to the page as a multipart body', async () => {
    const { sent, start } = setup();
    await start(`
      const form = new FormData();
      form.append('model', model);
      form.append('image', new Blob(['png'], { type: 'image/png' }), 'a.png');
      return await http.post('/images/edits', form);`);
    const body = sent[0].body as FormData;
    expect(body).toBeInstanceOf(FormData);
    expect(body.get('model')).toBe('m1');
    expect((body.get('image') as File).name).toBe('a.png');
    expect(await (body.get('image') as File).text()).toBe('png');
    // multipart: the client sets the boundary itself
    expect(sent[0].headers).toEqual({ Authorization: `Bearer ${KEY}` });
  });

  test.each([
    ['json (default)', '', '{"a":1}', { a: 1 }],
    ['json that does not parse stays text', '', 'plain', 'plain'],
    ['text', "{ responseType: 'text' }", '{"a":1}', '{"a":1}'],
  ])('response type %s', async (_n, opts, body, want) => {
    const { start } = setup(() => new Response(body));
    expect(await start(`return await http.get('/x'${opts ? `, ${opts}` : ''})`)).toEqual(want);
  });

  test('blob answers reach the script as bytes', async () => {
    const { start } = setup(() => new Response('bytes!', { headers: { 'Content-Type': 'audio/wav' } }));
    const out = await start(
      `const b = await http.get('/a', { responseType: 'blob' }); return b.type + ' ' + (await b.text());`,
    );
    expect(out).toBe('audio/wav bytes!');
  });

  test("a failing status raises the client's error; the key never shows in the run's texts", async () => {
    const echo = () => Response.json({ error: { message: `invalid key ${KEY}` } }, { status: 401 });
    const uncaught = setup(echo);
    await expect(uncaught.start(`return await http.post('/x', {})`)).rejects.toThrow(
      '模型调用脚本执行失败：Request failed with status code 401',
    );
    const rethrown = setup(echo);
    await expect(
      rethrown.start(`try { await http.post('/x', {}); } catch (e) {
        throw new Error(e.response.status + ' ' + e.response.data.error.message + ' ' + apiKey); }`),
    ).rejects.toThrow('模型调用脚本执行失败：401 invalid key *** ***');
    const deltas: string[] = [];
    const texts = setup();
    const result = await texts.start(`onDelta('k=' + apiKey); return 'done ' + apiKey;`, undefined, {
      onDelta: (t) => deltas.push(t),
    });
    expect([result, deltas]).toEqual(['done ***', ['k=***']]);
  });

  test("messages a script posts itself are checked like the helpers' own", async () => {
    const { deps, sent } = setup();
    const replies: unknown[] = [];
    const forging: WorkerLike = {
      onmessage: null,
      onerror: null,
      postMessage(msg) {
        if (msg.type === 'reply') {
          replies.push(msg.reply);
          forging.onmessage?.({ data: { type: 'done', result: 'end' } } as MessageEvent<WorkerToPage>);
          return;
        }
        const post = (data: unknown) => forging.onmessage?.({ data } as MessageEvent<WorkerToPage>);
        post(null);
        post({ type: 'request', id: 1, request: { style: 'request', method: 'GET', url: 42 } });
      },
      terminate() {},
    };
    const run = createScriptRunner({ ...deps, createWorker: () => forging });
    expect(
      await run({ capability: 'text', script: '', config: { model: 'm', baseUrl: 'https://p.test', apiKey: KEY } }),
    ).toBe('end');
    expect(replies).toEqual([{ ok: false, message: '只能访问渠道地址 https://p.test' }]);
    expect(sent).toEqual([]);
  });
});

describe('a run', () => {
  test('receives its parameters in order, with the defaults for missing ones, in strict mode', async () => {
    const { start } = setup();
    const out = await start(
      `return [prompt, images, messages, params, model, baseUrl, apiKey === ${JSON.stringify(KEY)}, systemPrompt,
        reasoningEffort, http.url('a'), typeof request, typeof poll, typeof sleep, signal instanceof AbortSignal,
        typeof onDelta, (function () { return this; })()];`,
      'https://prov.test/api/plan/v3/chat?x=1',
    );
    expect(out).toEqual([
      '',
      [],
      [],
      {},
      'm1',
      'https://prov.test/api/plan/v3/chat?x=1',
      true,
      '',
      undefined,
      'https://prov.test/api/plan/v3/a',
      'function',
      'function',
      'function',
      true,
      'undefined',
      undefined,
    ]);
  });

  test.each([
    ['a script error', 'throw new Error("坏了")', '模型调用脚本执行失败：坏了'],
    ['a thrown text', 'throw "文字"', '模型调用脚本执行失败：文字'],
    ['strict mode', 'undeclared = 1', '模型调用脚本执行失败：undeclared is not defined'],
    ['text that does not parse', 'return (', '模型调用脚本执行失败：'],
    ['a result that cannot be cloned', 'return () => 1', '模型调用脚本执行失败：'],
  ])('%s fails with the script failure text', async (_n, script, want) => {
    await expect(setup().start(script)).rejects.toThrow(want);
  });

  test('an abort thrown inside the script passes through as an abort', async () => {
    const err = await setup()
      .start(`throw new DOMException('x', 'AbortError')`)
      .catch((e: unknown) => e);
    expect(err).toMatchObject({ name: 'AbortError', message: '请求已取消' });
  });

  test('stop ends the run at once: the worker is terminated and its request aborted', async () => {
    let reached!: () => void;
    const inFlight = new Promise<void>((r) => (reached = r));
    const { start, sent, workers } = setup(
      (_url, init) =>
        new Promise((_resolve, reject) => {
          reached();
          init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
    );
    const controller = new AbortController();
    const run = start(`await http.get('/slow'); return 'finished';`, undefined, { signal: controller.signal });
    await inFlight;
    controller.abort();
    await expect(run).rejects.toMatchObject({ name: 'AbortError' });
    expect(workers[0].terminated).toBe(true);
    expect(sent[0].signal.aborted).toBe(true);
  });

  test('an already stopped run starts no worker', async () => {
    const { start, workers } = setup();
    await expect(start('return 1', undefined, { signal: AbortSignal.abort() })).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(workers).toEqual([]);
  });

  test('a run ends after 30 minutes', async () => {
    vi.useFakeTimers();
    const { start, workers } = setup();
    let outcome: unknown = 'running';
    void start('await sleep(40 * 60 * 1000); return "late";').then(
      (v) => (outcome = v),
      (e: Error) => (outcome = e.message),
    );
    await vi.advanceTimersByTimeAsync(30 * 60 * 1000 - 1);
    expect(outcome).toBe('running');
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBe('模型调用脚本执行失败：运行超时');
    expect(workers[0].terminated).toBe(true);
  });

  test('a worker that cannot start fails the run', async () => {
    const { deps } = setup();
    const broken: WorkerLike = {
      onmessage: null,
      onerror: null,
      postMessage() {
        queueMicrotask(() => broken.onerror?.({ message: '' } as ErrorEvent));
      },
      terminate() {},
    };
    const run = createScriptRunner({ ...deps, createWorker: () => broken });
    await expect(
      run({ capability: 'image', script: 'return 1', config: { model: 'm', baseUrl: 'https://p', apiKey: '' } }),
    ).rejects.toThrow('模型调用脚本执行失败：隔离环境无法启动');
  });

  test('nothing runs when the confirmation is cancelled', async () => {
    const { deps, workers } = setup();
    const run = createScriptRunner({
      ...deps,
      ensureConfirmed: () => Promise.reject(new DOMException('请求已取消', 'AbortError')),
    });
    await expect(
      run({ capability: 'text', script: 'return 1', config: { model: 'm', baseUrl: 'https://p', apiKey: '' } }),
    ).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(workers).toEqual([]);
  });
});

describe('helpers inside the worker', () => {
  const runMessage = (script: string): RunMessage => ({
    script,
    prompt: '',
    images: [],
    messages: [],
    params: {},
    model: 'm',
    baseUrl: 'https://p',
    apiKey: '',
    systemPrompt: '',
    reasoningEffort: undefined,
    streams: false,
  });

  // The host alone, answering every request with the next state.
  function hostWith(states: unknown[]) {
    const out: WorkerToPage[] = [];
    let fetches = 0;
    const host = createScriptHost((msg) => {
      out.push(msg);
      if (msg.type === 'request') {
        const data = states[Math.min(fetches++, states.length - 1)];
        queueMicrotask(() =>
          host.onMessage({
            type: 'reply',
            id: msg.id,
            reply: { ok: true, response: { status: 200, statusText: '', headers: {}, data } },
          }),
        );
      }
    });
    const run = (script: string) => {
      host.onMessage({
        type: 'run',
        run: runMessage(script),
      });
    };
    const end = () => out.find((m) => m.type === 'done' || m.type === 'fail');
    return { run, end, fetches: () => fetches };
  }

  test.each([
    [0, 0],
    ['', ''],
    ['done', 'done'],
  ])('poll ends at once when extract gives %j', async (value, want) => {
    vi.useFakeTimers();
    const h = hostWith([{ v: value }]);
    h.run(`return await poll(() => http.get('/s'), (s) => s.v);`);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.end()).toEqual({ type: 'done', result: want });
    expect(h.fetches()).toBe(1);
  });

  test('poll goes on through nothing and false, every interval', async () => {
    vi.useFakeTimers();
    const h = hostWith([{}, { v: null }, { v: false }, { v: 'ok' }]);
    h.run(`return await poll(() => http.get('/s'), (s) => s.v, { intervalMs: 1000 });`);
    await vi.advanceTimersByTimeAsync(2999);
    expect([h.fetches(), h.end()]).toEqual([3, undefined]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.end()).toEqual({ type: 'done', result: 'ok' });
  });

  test('poll gives up after its time, by default 5 minutes at 2.5 s', async () => {
    vi.useFakeTimers();
    const h = hostWith([{}]);
    h.run(`return await poll(() => http.get('/s'), (s) => s.v);`);
    await vi.advanceTimersByTimeAsync(300000 - 2500);
    expect(h.end()).toBeUndefined();
    await vi.advanceTimersByTimeAsync(2500);
    expect(h.end()).toEqual({ type: 'fail', message: POLL_TIMEOUT_TEXT, abort: false });
    expect(h.fetches()).toBe(121);
  });

  test('sleep ends early with an abort when the signal fires', async () => {
    vi.useFakeTimers();
    const out: WorkerToPage[] = [];
    const host = createScriptHost((m) => out.push(m));
    host.onMessage({
      type: 'run',
      run: runMessage('await sleep(60000); return 1;'),
    });
    await vi.advanceTimersByTimeAsync(10);
    host.onMessage({ type: 'abort' });
    await vi.advanceTimersByTimeAsync(0);
    expect(out).toEqual([{ type: 'fail', message: '请求已取消', abort: true }]);
  });
});
