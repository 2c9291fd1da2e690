import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, test } from 'vitest';
import { containerLengthMs, readBlobRange, type ReadRange } from '../src/storage/container_length';

const u32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const u64 = (n: number) => [...u32(Math.floor(n / 2 ** 32)), ...u32(n >>> 0)];
const zeros = (n: number, v = 0): number[] => Array.from({ length: n }, () => v);
const ascii = (t: string) => [...t].map((c) => c.charCodeAt(0));
const box = (type: string, body: number[]) => [...u32(8 + body.length), ...ascii(type), ...body];
const mvhd0 = (scale: number, length: number) =>
  box('mvhd', [0, 0, 0, 0, ...u32(0), ...u32(0), ...u32(scale), ...u32(length), ...zeros(80)]);
const mvhd1 = (scale: number, length: number) =>
  box('mvhd', [1, 0, 0, 0, ...u64(0), ...u64(0), ...u32(scale), ...u64(length), ...zeros(80)]);
const ftyp = box('ftyp', [...ascii('isom'), ...u32(512), ...ascii('isommp41')]);
const mdat = box('mdat', zeros(1000, 7));
// A media box with a 64-bit size, as large files write it.
const bigMdat = [...u32(1), ...ascii('mdat'), ...u64(16 + 500), ...zeros(500, 1)];

// Counts what was read, so a test can see the media data is skipped, not loaded.
function reader(bytes: number[]): { read: ReadRange; spans: number[] } {
  const blob = new Blob([new Uint8Array(bytes)]);
  const spans: number[] = [];
  const inner = readBlobRange(blob);
  return {
    read: (start, end) => {
      spans.push(Math.min(end, bytes.length) - Math.min(start, bytes.length));
      return inner(start, end);
    },
    spans: spans,
  };
}

describe('video length from the file header', () => {
  test.each([
    ['movie box after the media', [...ftyp, ...mdat, ...box('moov', mvhd0(1000, 2040))], 2040],
    ['movie box first, 90 kHz clock', [...ftyp, ...box('moov', mvhd0(90000, 450000)), ...mdat], 5000],
    [
      '64-bit header and media size',
      [...ftyp, ...bigMdat, ...box('moov', [...box('trak', []), ...mvhd1(600, 1234)])],
      2057,
    ],
    ['length not known', [...ftyp, ...box('moov', mvhd0(1000, 0xffffffff))], undefined],
    ['zero clock', [...ftyp, ...box('moov', mvhd0(0, 100))], undefined],
    ['no movie box', [...ftyp, ...mdat], undefined],
    ['not a video', ascii('hello, this is plain text and no boxes at all'), undefined],
    ['a box that claims to run past the movie', [...ftyp, ...box('moov', [...u32(900), ...ascii('mvhd')])], undefined],
    ['empty', [], undefined],
  ])('%s', async (_, bytes, want) => {
    const { read, spans } = reader(bytes);
    expect(await containerLengthMs(read)).toBe(want);
    expect(Math.max(0, ...spans)).toBeLessThan(1000);
  });

  test('a clip ffmpeg writes is read at its real length', async () => {
    const dir = await mkdtemp(join(tmpdir(), 'clip-'));
    try {
      const file = join(dir, 'clip.mp4');
      await promisify(execFile)('ffmpeg', [
        ...['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=64x36:rate=25:duration=2.4'],
        ...['-c:v', 'libx264', '-pix_fmt', 'yuv420p', file],
      ]);
      const bytes = await readFile(file);
      const ms = await containerLengthMs(readBlobRange(new Blob([bytes])));
      expect(ms).toBeGreaterThanOrEqual(2350);
      expect(ms).toBeLessThanOrEqual(2450);
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });
});
