// Caret helpers shared by the hand-written editable fields (the mention field and the prompt
// composer): what lies before the caret, the chip beside it and where to place a menu.

// A copy of the field's content from its start to the caret, or null without a caret inside it.
export function contentBeforeCaret(root: HTMLElement): HTMLElement | null {
  const sel = window.getSelection();
  if (!sel?.rangeCount) return null;
  const r = sel.getRangeAt(0);
  if (!root.contains(r.endContainer)) return null;
  const head = document.createRange();
  head.selectNodeContents(root);
  head.setEnd(r.endContainer, r.endOffset);
  const box = document.createElement('div');
  box.append(head.cloneContents());
  return box;
}

// The chip right before (or after) a collapsed caret, with blank text between them skipped.
export function chipBesideCaret(
  root: HTMLElement,
  backwards: boolean,
  isChip: (n: Node | null) => n is HTMLElement,
): HTMLElement | null {
  const sel = window.getSelection();
  if (!sel?.isCollapsed || !sel.anchorNode || !root.contains(sel.anchorNode)) return null;
  const blank = (t: string) => t.replace(/[\s\ufeff]/g, '') === '';
  let node: Node | null;
  if (sel.anchorNode.nodeType === Node.TEXT_NODE) {
    const data = sel.anchorNode.nodeValue ?? '';
    const side = backwards ? data.slice(0, sel.anchorOffset) : data.slice(sel.anchorOffset);
    if (!blank(side)) return null;
    node = backwards ? sel.anchorNode.previousSibling : sel.anchorNode.nextSibling;
  } else {
    const kids = sel.anchorNode.childNodes;
    node = backwards ? (kids[sel.anchorOffset - 1] ?? null) : (kids[sel.anchorOffset] ?? null);
  }
  while (node && node.nodeType === Node.TEXT_NODE && blank(node.nodeValue ?? ''))
    node = backwards ? node.previousSibling : node.nextSibling;
  return isChip(node) ? node : null;
}

// The caret's box on screen, else the field's (an empty line has no caret box).
export function caretBox(root: HTMLElement) {
  const sel = window.getSelection();
  const r = sel?.rangeCount ? sel.getRangeAt(0) : null;
  const box = r?.getClientRects()[0] ?? r?.getBoundingClientRect();
  if (box && (box.width || box.height)) return { left: box.left, top: box.top, bottom: box.bottom };
  const f = root.getBoundingClientRect();
  return { left: f.left, top: f.top, bottom: f.bottom };
}
