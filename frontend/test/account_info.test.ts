import { expect, test } from 'vitest';
import {
  formatCredits,
  formatStorageBytes,
  purchaseKey,
  storageApps,
  storageBarStatus,
  storagePercent,
  usageText,
} from '../src/pages/account_info';

test.each([
  [0, '0 KB'],
  [1, '1 KB'],
  [1536, '2 KB'],
  [5 * 2 ** 20, '5 MB'],
  [1.5 * 2 ** 30, '1.5 GB'],
  [2 ** 31, '2 GB'],
  [1.25 * 2 ** 30, '1.25 GB'],
  [-5, '0 KB'],
  [Number.NaN, '0 KB'],
])('formatStorageBytes(%s) = %s', (n, want) => {
  expect(formatStorageBytes(n)).toBe(want);
});

test.each([
  [1234.5, '1,234.5'],
  [1234.567, '1,234.57'],
  [0, '0'],
  [Number.POSITIVE_INFINITY, '0'],
  ['12', '0'],
])('formatCredits(%s) = %s', (v, want) => {
  expect(formatCredits(v)).toBe(want);
});

test.each([
  [95, 100, 95, 'active'],
  [150, 100, 100, 'exception'],
  [10, 0, 0, 'normal'],
  [10, -1, 0, 'normal'],
  [89, 100, 89, 'normal'],
])('used %s of %s shows %s %% (%s)', (used, quota, percent, status) => {
  expect(storagePercent(used, quota)).toBe(percent);
  expect(storageBarStatus(storagePercent(used, quota))).toBe(status);
});

test.each([
  [{ input_tokens: 5, output_tokens: 7, duration_ms: 3000 }, '12 tokens'],
  [{ input_tokens: 1200, output_tokens: 345 }, '1,545 tokens'],
  [{ duration_ms: 1499 }, '1 秒'],
  [{ input_tokens: 0, output_tokens: 0, count: 3 }, '3 次'],
  [{}, '—'],
])('usage %j shows %s', (item, want) => {
  expect(usageText(item)).toBe(want);
});

test('storage legend: the four applications in their fixed order with their labels, then any other', () => {
  const apps = storageApps({ zeta: 5, clips: 3, canvas: 1, docs: 2 });
  expect(apps.map((a) => [a.key, a.label, a.bytes])).toEqual([
    ['canvas', '画布', 1],
    ['docs', '文档', 2],
    ['slides', '演示', 0],
    ['clips', '剪辑', 3],
    ['zeta', 'zeta', 5],
  ]);
  expect(apps[0].color).toBe('#8b7cf6');
  expect(new Set(apps.map((a) => a.color)).size).toBe(apps.length);
  // the same colour for an application whatever else the reply lists
  expect(storageApps({ slides: 1 }).find((a) => a.key === 'slides')?.color).toBe(apps[2].color);
});

test('purchase keys carry the plan, the time and 8 random base-36 characters', () => {
  expect(purchaseKey('plan-50g', 1700000000000)).toMatch(/^plan-50g-1700000000000-[0-9a-z]{8}$/);
  expect(purchaseKey('p', 1)).not.toBe(purchaseKey('p', 1));
});
