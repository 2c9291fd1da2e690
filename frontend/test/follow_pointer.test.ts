// A drag follows the pointer until the button is let go or it is stopped, and lets go of the page
// either way.
import { expect, test, vi } from 'vitest';
import { followPointer } from '../src/util/follow_pointer';

const moveTo = (x: number) => document.dispatchEvent(new PointerEvent('pointermove', { clientX: x }));
const release = () => document.dispatchEvent(new PointerEvent('pointerup'));

test.each([
  ['the button is let go', release],
  ['it is stopped', (stop: () => void) => stop()],
])('moves reach the drag until %s, and the stop is told once', (_why, end) => {
  const seen: number[] = [];
  const onStop = vi.fn();
  const stop = followPointer((e) => seen.push(e.clientX), onStop);
  moveTo(3);
  moveTo(7);
  end(stop);
  moveTo(11);
  release();
  stop();
  expect(seen).toEqual([3, 7]);
  expect(onStop).toHaveBeenCalledTimes(1);
});

test('two drags one after another each follow only their own moves', () => {
  const first: number[] = [];
  const second: number[] = [];
  followPointer((e) => first.push(e.clientX));
  moveTo(1);
  release();
  followPointer((e) => second.push(e.clientX));
  moveTo(2);
  release();
  moveTo(3);
  expect(first).toEqual([1]);
  expect(second).toEqual([2]);
});
