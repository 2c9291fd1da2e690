// Work handed out a few pieces a frame, in the order asked.
import { describe, expect, test } from 'vitest';
import { FrameSlots } from '../src/canvas/nodes/frame_slots';

function setup(perFrame: number) {
  const frames: (() => void)[] = [];
  const slots = new FrameSlots(perFrame, (run) => frames.push(run));
  const granted: number[] = [];
  const ask = (i: number) => slots.ask(() => granted.push(i));
  const frame = () => frames.splice(0).forEach((f) => f());
  return { slots, granted, ask, frame, pending: () => frames.length };
}

describe('frame slots', () => {
  test.each([
    ['fewer than a frame takes', 3, 5, [[0, 1, 2]]],
    [
      'a frame and a half',
      8,
      5,
      [
        [0, 1, 2, 3, 4],
        [5, 6, 7],
      ],
    ],
    [
      'exactly two frames',
      10,
      5,
      [
        [0, 1, 2, 3, 4],
        [5, 6, 7, 8, 9],
      ],
    ],
  ])('%s: granted in order, at most the budget a frame', (_w, count, per, want) => {
    const t = setup(per);
    for (let i = 0; i < count; i++) t.ask(i);
    // nothing runs where it is asked for
    expect(t.granted).toEqual([]);
    const seen: number[][] = [];
    while (t.pending()) {
      const before = t.granted.length;
      t.frame();
      seen.push(t.granted.slice(before));
    }
    expect(seen).toEqual(want);
  });

  test('a cancelled turn is skipped and its place goes to the next; no frame is asked for nothing', () => {
    const t = setup(2);
    const cancel = [0, 1, 2].map((i) => t.ask(i));
    cancel[0]();
    t.frame();
    expect(t.granted).toEqual([1, 2]);
    expect(t.pending()).toBe(0);
    const late = t.ask(3);
    late();
    t.frame();
    expect(t.granted).toEqual([1, 2]);
    expect(t.pending()).toBe(0);
  });
});
