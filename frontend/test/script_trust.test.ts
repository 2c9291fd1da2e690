// @vitest-environment node
// A script runs only once its exact text is confirmed: one question per fingerprint, a changed
// text asks again, "取消" is a cancellation; fingerprints kept in loomhall's key-value store.
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import { setBackendBase } from '../src/host/backend_base';
import {
  createScriptTrust,
  kvTrustStore,
  scriptFingerprint,
  TRUSTED_SCRIPTS_KEY,
  type ScriptConfirmer,
  type TrustStore,
} from '../src/generation/scripts/script_trust';
import { FakeLoomhall } from './fake_loomhall';

function memoryStore(): TrustStore & { list: string[] } {
  const list: string[] = [];
  return {
    list,
    has: async (f) => list.includes(f),
    add: async (f) => void list.push(f),
  };
}

// A confirmation that waits for the test to answer.
function pendingAnswers() {
  const asked: { title: string; message: string; confirmLabel: string; cancelLabel: string }[] = [];
  const answers: ((yes: boolean) => void)[] = [];
  const confirm: ScriptConfirmer = (title, o) => {
    asked.push({ title, ...o });
    return new Promise((r) => answers.push(r));
  };
  const answer = async (yes: boolean) => {
    await expect.poll(() => answers.length).toBeGreaterThan(0);
    answers.shift()!(yes);
  };
  return { asked, confirm, answer };
}

const info = { label: '画图（我的渠道）', origin: 'https://prov.test' };

describe('confirming a script', () => {
  test('the text and labels of the question name the model, the origin and the fingerprint', async () => {
    const { asked, confirm, answer } = pendingAnswers();
    const ensure = createScriptTrust({ store: memoryStore(), confirmer: () => confirm });
    const done = ensure('return 1', info);
    await answer(true);
    await done;
    const fp = await scriptFingerprint('return 1');
    expect(fp).toMatch(/^[0-9a-f]{64}$/);
    expect(asked).toEqual([
      {
        title: '运行模型调用脚本？',
        message: `模型 画图（我的渠道） 的调用脚本将在隔离环境中运行，只能访问 https://prov.test。指纹 ${fp.slice(0, 16)}。`,
        confirmLabel: '运行',
        cancelLabel: '取消',
      },
    ]);
  });

  test('asks once per fingerprint, also for runs waiting at the same time; a changed text asks again', async () => {
    const store = memoryStore();
    const { asked, confirm, answer } = pendingAnswers();
    const ensure = createScriptTrust({ store, confirmer: () => confirm });
    const both = Promise.all([ensure('return 1', info), ensure('return 1', info)]);
    await answer(true);
    await both;
    await ensure('return 1', info);
    expect(asked).toHaveLength(1);
    expect(store.list).toEqual([await scriptFingerprint('return 1')]);

    const changed = ensure('return 2', info);
    await answer(true);
    await changed;
    expect(asked).toHaveLength(2);
  });

  test('"取消" cancels the waiting runs and is not remembered', async () => {
    const store = memoryStore();
    const { asked, confirm, answer } = pendingAnswers();
    const ensure = createScriptTrust({ store, confirmer: () => confirm });
    const first = ensure('return 3', info);
    const second = ensure('return 3', info);
    await answer(false);
    for (const run of [first, second])
      await expect(run).rejects.toMatchObject({ name: 'AbortError', message: '请求已取消' });
    expect(store.list).toEqual([]);
    const again = ensure('return 3', info);
    await answer(true);
    await again;
    expect(asked).toHaveLength(2);
  });

  test('a stop while the question is open cancels that run only', async () => {
    const { confirm, answer } = pendingAnswers();
    const ensure = createScriptTrust({ store: memoryStore(), confirmer: () => confirm });
    const stop = new AbortController();
    const stopped = ensure('return 4', info, stop.signal);
    const other = ensure('return 4', info);
    stop.abort();
    await expect(stopped).rejects.toMatchObject({ name: 'AbortError' });
    await answer(true);
    await expect(other).resolves.toBeUndefined();
  });

  test('an unreadable store asks, and with no one to ask nothing runs', async () => {
    const broken: TrustStore = {
      has: () => Promise.reject(new Error('离线')),
      add: () => Promise.reject(new Error('离线')),
    };
    const { asked, confirm, answer } = pendingAnswers();
    const run = createScriptTrust({ store: broken, confirmer: () => confirm })('return 5', info);
    await answer(true);
    await run;
    expect(asked).toHaveLength(1);
    await expect(
      createScriptTrust({ store: memoryStore(), confirmer: () => null })('return 5', info),
    ).rejects.toMatchObject({
      name: 'AbortError',
    });
  });
});

describe("fingerprints in loomhall's key-value store", () => {
  const server = new FakeLoomhall();
  beforeAll(() => {
    setBackendBase('http://127.0.0.1:5000');
    server.install();
  });
  afterAll(() => vi.unstubAllGlobals());

  test('two confirmations at once are both kept, as a list under one key', async () => {
    const [a, b] = await Promise.all([scriptFingerprint('a'), scriptFingerprint('b')]);
    expect(await kvTrustStore.has(a)).toBe(false);
    await Promise.all([kvTrustStore.add(a), kvTrustStore.add(b), kvTrustStore.add(a)]);
    expect([await kvTrustStore.has(a), await kvTrustStore.has(b)]).toEqual([true, true]);
    expect(JSON.parse(server.kv.get(`app_state::${TRUSTED_SCRIPTS_KEY}`) ?? '')).toEqual([a, b]);
  });
});
