// The part of a text node's Markdown that is drawn. The body clips at its box, so parsing and
// laying out a whole long document (hundreds of thousands of characters) costs seconds for
// nothing; only a leading part that surely fills the box is drawn. The node keeps its full text.

// The narrowest glyphs are about a quarter of the font size wide.
const NARROWEST_GLYPH_EM = 0.25;
// Markup that takes characters but shows none (link targets, skipped HTML) gets this much room.
const MARKUP_ALLOWANCE = 4;
// Budgets are powers of two from this floor up, so resizing a node seldom changes what is drawn.
export const MIN_DRAWN_CHARS = 8192;

// How many characters of Markdown are enough to fill a box of width × height world units.
export function drawnBudget(width: number, height: number, fontSize: number, lineHeight: number): number {
  const cols = Math.max(1, width) / (Math.max(1, fontSize) * NARROWEST_GLYPH_EM);
  const rows = Math.max(1, height) / Math.max(1, lineHeight);
  const need = Math.ceil(cols * rows * MARKUP_ALLOWANCE);
  let budget = MIN_DRAWN_CHARS;
  while (budget < need) budget *= 2;
  return budget;
}

const BLANK_LINE = /\n[ \t]*\n/g;

// The leading part of `text` within `budget` characters, cut at the last block boundary (a blank
// line) in its second half, else at the last line break there, else at the budget itself (never
// between the two halves of a surrogate pair). Text within the budget comes back unchanged.
export function leadingMarkdown(text: string, budget: number): string {
  if (text.length <= budget) return text;
  const head = text.slice(0, budget);
  const half = budget >> 1;
  let block = -1;
  BLANK_LINE.lastIndex = half;
  for (let m = BLANK_LINE.exec(head); m; m = BLANK_LINE.exec(head)) block = m.index;
  if (block >= half) return head.slice(0, block);
  const line = head.lastIndexOf('\n');
  if (line >= half) return head.slice(0, line);
  const last = head.charCodeAt(budget - 1);
  return last >= 0xd800 && last <= 0xdbff ? head.slice(0, budget - 1) : head;
}
