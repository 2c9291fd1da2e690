// The text rules of the mention editors: when "@" opens the menu, which references match, how a
// pick is inserted, how a label is removed in one step, and where labels stand in a value.
import type { MentionReference } from '../../generation/node_inputs';

export interface Trigger {
  query: string;
  // index of the "@" in the text
  start: number;
}

export function activeReferences(refs: readonly MentionReference[]): MentionReference[] {
  return refs.filter((r) => r.active);
}

export function matchReferences(refs: readonly MentionReference[], query: string): MentionReference[] {
  const q = query.trim().toLowerCase();
  const active = activeReferences(refs);
  if (!q) return active;
  return active.filter((r) => [r.label, r.title, r.kind, r.text ?? ''].join(' ').toLowerCase().includes(q));
}

// "@" and a run of non-blank, non-"@" characters right before the caret; in the text area the
// "@" must also start the text or follow a blank.
export function mentionTrigger(before: string, needsBlank: boolean): Trigger | null {
  const m = /@([^\s@]*)$/.exec(before);
  if (!m) return null;
  const start = m.index;
  if (needsBlank && start > 0 && !/\s/.test(before[start - 1])) return null;
  return { query: m[1], start };
}

export interface Edit {
  value: string;
  caret: number;
}

// The "@" and the query make way for the label and one space.
export function insertLabel(value: string, trigger: Trigger, caret: number, label: string): Edit {
  const head = value.slice(0, trigger.start) + label + ' ';
  return { value: head + value.slice(caret), caret: head.length };
}

const byLength = (labels: readonly string[]) =>
  [...new Set(labels)].filter(Boolean).sort((a, b) => b.length - a.length);

// Backspace right after a label (at the start or after a blank) and any blanks: both go at once.
export function removeLabelBefore(value: string, caret: number, labels: readonly string[]): Edit | null {
  const before = value.slice(0, caret);
  const trimmed = before.replace(/\s*$/, '');
  for (const label of byLength(labels)) {
    if (!trimmed.endsWith(label)) continue;
    const start = trimmed.length - label.length;
    if (start > 0 && !/\s/.test(trimmed[start - 1])) continue;
    return { value: value.slice(0, start) + value.slice(caret), caret: start };
  }
  return null;
}

// Delete before a label (after optional blanks) that ends at a blank or the end, when the caret
// starts the text or follows a blank.
export function removeLabelAfter(value: string, caret: number, labels: readonly string[]): Edit | null {
  if (caret > 0 && !/\s/.test(value[caret - 1])) return null;
  const after = value.slice(caret);
  const lead = /^\s*/.exec(after)?.[0].length ?? 0;
  for (const label of byLength(labels)) {
    if (!after.startsWith(label, lead)) continue;
    const end = caret + lead + label.length;
    if (end < value.length && !/\s/.test(value[end])) continue;
    return { value: value.slice(0, caret) + value.slice(end), caret };
  }
  return null;
}

export type Segment = { text: string } | { label: string };

// The value cut at every occurrence of a label, longest labels first.
export function segmentLabels(value: string, labels: readonly string[]): Segment[] {
  const sorted = byLength(labels);
  const out: Segment[] = [];
  let plain = '';
  let i = 0;
  while (i < value.length) {
    const hit = sorted.find((l) => value.startsWith(l, i));
    if (hit) {
      if (plain) out.push({ text: plain });
      plain = '';
      out.push({ label: hit });
      i += hit.length;
    } else {
      plain += value[i];
      i += 1;
    }
  }
  if (plain) out.push({ text: plain });
  return out;
}
