import { beforeEach, describe, expect, test, vi } from 'vitest';

const calls: { cmd: string; args: Record<string, unknown>; bytes?: Blob }[] = [];
let failWriteAt = -1;
let bytesRoad = false;
const answer = (cmd: string) => {
  if (cmd === 'plugin:dialog|save') return Promise.resolve('/home/u/下载/成片.mp4');
  if (cmd === 'plugin:fs|open') return Promise.resolve(7);
  if (cmd === 'plugin:fs|write' && calls.filter((c) => c.cmd === cmd).length - 1 === failWriteAt)
    return Promise.reject(new Error('写入文件失败: 磁盘已满'));
  return Promise.resolve(null);
};
vi.mock('../src/host/host', () => ({
  inShell: () => true,
  takesBytes: () => bytesRoad,
  invoke: (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    return answer(cmd);
  },
  invokeBytes: (cmd: string, args: Record<string, unknown>, bytes: Blob) => {
    calls.push({ cmd, args, bytes });
    return answer(cmd);
  },
}));

const { saveBlobAs, SAVE_PIECE, writeInPieces } = await import('../src/storage/save_blob');

beforeEach(() => {
  calls.length = 0;
  failWriteAt = -1;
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
