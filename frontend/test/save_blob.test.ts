import { beforeEach, describe, expect, test, vi } from 'vitest';

const calls: { cmd: string; args: Record<string, unknown>; bytes?: Blob }[] = [];
let failWriteAt = -1;
let bytesRoad = false;
let chosen: string | null = '/home/u/下载/成片.mp4';
// The shell answers a path outside its scope with text, not an Error.
let refused = '';
// Paths that exist: those given by a test and those written.
const existing = new Set<string>();
const answer = (cmd: string, args: Record<string, unknown> = {}) => {
  if (cmd === 'plugin:dialog|save') return Promise.resolve(chosen);
  if (cmd === 'plugin:fs|stat')
    return existing.has(String(args.path))
      ? Promise.resolve({ isFile: true, isDirectory: false, isSymlink: false, size: 3 })
      : Promise.reject(new Error('读取文件信息失败: No such file or directory'));
  if (cmd === 'plugin:fs|open' && refused && String(args.path).startsWith(refused))
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors
    return Promise.reject(`禁止访问的路径: ${String(args.path)}`);
  if (cmd === 'plugin:fs|open') {
    existing.add(String(args.path));
    return Promise.resolve(7);
  }
  if (cmd === 'plugin:fs|write' && calls.filter((c) => c.cmd === cmd).length - 1 === failWriteAt)
    return Promise.reject(new Error('写入文件失败: 磁盘已满'));
  return Promise.resolve(null);
};
vi.mock('../src/host/host', () => ({
  inShell: () => true,
  takesBytes: () => bytesRoad,
  invoke: (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    return answer(cmd, args);
  },
  invokeBytes: (cmd: string, args: Record<string, unknown>, bytes: Blob) => {
    calls.push({ cmd, args, bytes });
    return answer(cmd);
  },
}));

const { besidePath, NO_FREE_NAME, SAVE_REFUSED, saveBlobAs, saveBlobsAs, SAVE_PIECE, writeInPieces } =
  await import('../src/storage/save_blob');

beforeEach(() => {
  calls.length = 0;
  failWriteAt = -1;
  chosen = '/home/u/下载/成片.mp4';
  refused = '';
  existing.clear();
});

describe('files saved together', () => {
  test('one question; the second file goes beside the first under the chosen name', async () => {
    chosen = '/home/u/文档/我的片子.mp4';
    const ok = await saveBlobsAs([
      { source: new Blob(['film']), name: '开学-成片.mp4' },
      { source: new Blob(['srt']), name: '开学-成片.srt' },
    ]);
    expect(ok).toBe(true);
    expect(calls.filter((c) => c.cmd === 'plugin:dialog|save').map((c) => c.args)).toEqual([
      { defaultPath: '开学-成片.mp4' },
    ]);
    expect(calls.filter((c) => c.cmd === 'plugin:fs|open').map((c) => c.args.path)).toEqual([
      '/home/u/文档/我的片子.mp4',
      '/home/u/文档/我的片子.srt',
    ]);
  });

  const opened = () => calls.filter((c) => c.cmd === 'plugin:fs|open').map((c) => c.args.path);
  const filmAndSrt = [
    { source: new Blob(['film']), name: '开学-成片.mp4' },
    { source: new Blob(['srt']), name: '开学-成片.srt' },
  ];

  test.each([
    ['nothing beside the film', [], '/d/片子.srt'],
    ['a subtitle file of that name', ['/d/片子.srt'], '/d/片子 (1).srt'],
    ['it and its first numbered name', ['/d/片子.srt', '/d/片子 (1).srt'], '/d/片子 (2).srt'],
    ['a gap in the numbers', ['/d/片子.srt', '/d/片子 (2).srt'], '/d/片子 (1).srt'],
  ])('with %s, the subtitle file goes to the next free name', async (_what, there, want) => {
    chosen = '/d/片子.mp4';
    for (const p of there) existing.add(p);
    expect(await saveBlobsAs(filmAndSrt)).toBe(true);
    expect(opened()).toEqual(['/d/片子.mp4', want]);
  });

  test('two extras of one kind take two names', async () => {
    chosen = '/d/片子.mp4';
    existing.add('/d/片子.srt');
    await saveBlobsAs([...filmAndSrt, { source: new Blob(['srt2']), name: '英文.srt' }]);
    expect(opened()).toEqual(['/d/片子.mp4', '/d/片子 (1).srt', '/d/片子 (2).srt']);
  });

  test('with no free name left, nothing is written', async () => {
    chosen = '/d/片子.mp4';
    existing.add('/d/片子.srt');
    for (let n = 1; n <= 99; n++) existing.add(`/d/片子 (${n}).srt`);
    await expect(saveBlobsAs(filmAndSrt)).rejects.toThrow(NO_FREE_NAME);
    expect(opened()).toEqual([]);
  });

  test('cancelled, nothing is written', async () => {
    chosen = null;
    expect(await saveBlobsAs([{ source: new Blob(['x']), name: 'a.mp4' }])).toBe(false);
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:dialog|save']);
  });

  test('a place outside the scope is explained, not shown as the raw refusal', async () => {
    chosen = '/srv/work/成片.mp4';
    refused = '/srv';
    await expect(saveBlobAs(new Blob(['x']), '成片.mp4')).rejects.toThrow(SAVE_REFUSED);
  });

  test.each([
    ['/d/我的.mp4', 'x.srt', '/d/我的.srt'],
    ['/d/我的', 'x.srt', '/d/我的.srt'],
    ['/d.v/我的', 'x.srt', '/d.v/我的.srt'],
    ['/d/.hidden', 'x.srt', '/d/.hidden.srt'],
    ['C:\\片\\a.mp4', 'x.srt', 'C:\\片\\a.srt'],
    ['/d/a.srt', 'x.srt', '/d/a.srt.srt'],
  ])('beside %s: %s → %s', (path, name, want) => {
    expect(besidePath(path, name)).toBe(want);
  });
});

// What each piece carried: the bytes beside the call, or base64 text in data.
async function piecesSent(): Promise<Uint8Array[]> {
  const writes = calls.filter((c) => c.cmd === 'plugin:fs|write');
  return Promise.all(
    writes.map(async (c) => {
      if (bytesRoad) {
        expect(c.args).toEqual({ rid: 7 });
        return new Uint8Array(await c.bytes!.arrayBuffer());
      }
      expect(c.bytes).toBeUndefined();
      return Uint8Array.from(atob(c.args.data as string), (ch) => ch.charCodeAt(0));
    }),
  );
}

describe.each([
  ['as bytes', true],
  ['as base64 text to a program without the bytes road', false],
])('pieces %s', (_name, road) => {
  beforeEach(() => {
    bytesRoad = road;
  });

  test('the program takes saves in pieces of 4 MiB', async () => {
    expect(SAVE_PIECE).toBe(4 * 1024 * 1024);
    expect(await saveBlobAs(new Blob(['小文件']), '成片.mp4')).toBe(true);
    expect(calls.map((c) => c.cmd)).toEqual([
      'plugin:dialog|save',
      'plugin:fs|open',
      'plugin:fs|write',
      'plugin:resources|close',
    ]);
    expect(calls[1].args).toEqual({ path: '/home/u/下载/成片.mp4', size: 9 });
    expect(new TextDecoder().decode((await piecesSent())[0])).toBe('小文件');
  });

  test.each([
    [0, []],
    [5, [5]],
    [16, [16]],
    [37, [16, 16, 5]],
  ])('%d bytes go in pieces of 16, in order, then close', async (size, pieces) => {
    const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 37) % 256);
    await writeInPieces('/home/u/下载/成片.mp4', new Blob([bytes]), 16);
    expect(calls.map((c) => c.cmd)).toEqual([
      'plugin:fs|open',
      ...pieces.map(() => 'plugin:fs|write'),
      'plugin:resources|close',
    ]);
    expect(calls[0].args).toEqual({ path: '/home/u/下载/成片.mp4', size });
    const sent = await piecesSent();
    expect(sent.map((p) => p.length)).toEqual(pieces);
    const joined = new Uint8Array(size);
    let at = 0;
    for (const p of sent) {
      joined.set(p, at);
      at += p.length;
    }
    expect(joined).toEqual(bytes);
    expect(calls.at(-1)?.args).toEqual({ rid: 7 });
  });

  test('a failed piece closes the file short and reports the failure', async () => {
    failWriteAt = 1;
    await expect(writeInPieces('/x/a.mp4', new Blob([new Uint8Array(40)]), 16)).rejects.toThrow('磁盘已满');
    expect(calls.map((c) => c.cmd)).toEqual([
      'plugin:fs|open',
      'plugin:fs|write',
      'plugin:fs|write',
      'plugin:resources|close',
    ]);
  });
});
