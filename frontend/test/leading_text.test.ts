// The leading part of a text node's Markdown that its box draws.
import { describe, expect, test } from 'vitest';
import { drawnBudget, leadingMarkdown, MIN_DRAWN_CHARS } from '../src/canvas/nodes/text/leading_text';

describe('the leading part drawn', () => {
  const para = (i: number) => `段落${i} ${'x'.repeat(20)}`;
  const blocks = Array.from({ length: 10 }, (_, i) => para(i)).join('\n\n');
  test.each<[string, string, number, string]>([
    ['text within the budget comes back whole', blocks, blocks.length, blocks],
    // paragraphs of 24 characters: blank lines at 24, 50 and 76, and the budget ends in the fourth
    [
      'a cut at the last blank line in the second half',
      blocks,
      100,
      Array.from({ length: 3 }, (_, i) => para(i)).join('\n\n'),
    ],
    [
      'a blank line of spaces is a block boundary too',
      'a'.repeat(70) + '\n  \t\n' + 'b'.repeat(70),
      100,
      'a'.repeat(70),
    ],
    [
      'without a blank line there, at the last line break',
      'a'.repeat(20) + '\n\n' + 'b'.repeat(50) + '\n' + 'c'.repeat(60),
      100,
      'a'.repeat(20) + '\n\n' + 'b'.repeat(50),
    ],
    ['without any break, at the budget', 'z'.repeat(300), 100, 'z'.repeat(100)],
    ['never between the halves of a surrogate pair', 'a'.repeat(99) + '😀'.repeat(10), 100, 'a'.repeat(99)],
  ])('%s', (_what, text, budget, want) => {
    expect(leadingMarkdown(text, budget)).toBe(want);
  });

  test('a table within the budget is kept whole, not cut between its rows', () => {
    const table = ['| a | b |', '| --- | --- |', ...Array.from({ length: 6 }, (_, i) => `| ${i} | ${i} |`)].join('\n');
    const text = `${'intro '.repeat(10)}\n\n${table}\n\n${'tail '.repeat(40)}`;
    const cut = leadingMarkdown(text, text.indexOf('tail') + 20);
    expect(cut.endsWith(table)).toBe(true);
  });
});

describe('the budget for a box', () => {
  test('a small box gets the floor, a larger box or a smaller font more, in powers of two', () => {
    const small = drawnBudget(220, 160, 14, 23);
    expect(small).toBe(MIN_DRAWN_CHARS);
    const big = drawnBudget(2000, 2000, 14, 23);
    expect(big).toBeGreaterThan(small);
    expect(Math.log2(big / MIN_DRAWN_CHARS) % 1).toBe(0);
    expect(drawnBudget(2000, 2000, 7, 12)).toBeGreaterThan(big);
    // every glyph of the narrowest kind on every line of the box fits in the budget
    const cols = 2000 / (14 * 0.25);
    const rows = 2000 / 23;
    expect(big).toBeGreaterThanOrEqual(cols * rows);
  });

  test('nonsense sizes still give a usable budget', () => {
    for (const [w, h, f, l] of [
      [0, 0, 0, 0],
      [-5, NaN, 14, 23],
    ])
      expect(drawnBudget(w, h, f, l)).toBeGreaterThanOrEqual(MIN_DRAWN_CHARS);
  });
});
