// Template variables: {{ name }} in text nodes and config prompts, filled per canvas or per row.
import { isDrawableNode } from '../canvas/document';
import { NodeType, type CanvasDocument, type CanvasNode } from '../canvas/types';
import { isRecord, text } from '../util/read';

const VARIABLE = /\{\{\s*([A-Za-z0-9_\u4e00-\u9fff]+)\s*\}\}/g;
export const MAX_ROWS = 50;
export const MAX_VALUE = 2000;
export const TOO_MANY_ROWS = `一次最多提交 ${MAX_ROWS} 行,请分批提交`;
export const VALUE_TOO_LONG = (row: number) => `第 ${row} 行有超过 ${MAX_VALUE} 个字符的值`;

export type Values = Record<string, string>;

// The fields that may hold variables, in the order they are read.
function fieldsOf(n: CanvasNode): string[] {
  if (n.type === NodeType.Text) return ['content'];
  if (n.type === NodeType.Config) return ['composerContent', 'prompt'];
  return [];
}

export function templateVariables(doc: Pick<CanvasDocument, 'nodes'>): string[] {
  const out: string[] = [];
  for (const n of Array.isArray(doc.nodes) ? doc.nodes : []) {
    if (!isDrawableNode(n) || !isRecord(n.metadata)) continue;
    for (const f of fieldsOf(n))
      for (const m of text(n.metadata[f]).matchAll(VARIABLE)) if (!out.includes(m[1])) out.push(m[1]);
  }
  return out;
}

export function fillText(s: string, values: Values): string {
  return s.replace(VARIABLE, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? values[name] : whole,
  );
}

// A deep copy with every variable that has a value replaced; the others stay.
export function fillTemplateVariables<T extends Pick<CanvasDocument, 'nodes'>>(doc: T, values: Values): T {
  const copy = structuredClone(doc);
  const kept = keptValues(values);
  copy.nodes = (Array.isArray(copy.nodes) ? copy.nodes : []).map((n) => {
    if (!isDrawableNode(n) || !isRecord(n.metadata)) return n;
    const metadata = { ...n.metadata };
    for (const f of fieldsOf(n)) if (typeof metadata[f] === 'string') metadata[f] = fillText(metadata[f], kept);
    return { ...n, metadata };
  });
  return copy;
}

// Only non-empty trimmed values count.
export function keptValues(values: Values): Values {
  const out: Values = Object.create(null) as Values;
  for (const [k, v] of Object.entries(values)) if (typeof v === 'string' && v.trim()) out[k] = v.trim();
  return out;
}

export interface BatchRows {
  rows: Values[];
  error?: string;
}

// Each non-blank line is a row; its cells split at "|" give the variables in order.
export function parseBatchRows(input: string, variables: readonly string[]): BatchRows {
  const rows: Values[] = [];
  const lines = input.split(/\r?\n/).filter((l) => l.trim());
  for (const [i, line] of lines.entries()) {
    const cells = line.split('|').map((c) => c.trim());
    const row: Values = Object.create(null) as Values;
    variables.forEach((name, j) => {
      if (cells[j]) row[name] = cells[j];
    });
    if (Object.values(row).some((v) => v.length > MAX_VALUE)) return { rows: [], error: VALUE_TOO_LONG(i + 1) };
    rows.push(row);
  }
  if (rows.length > MAX_ROWS) return { rows, error: TOO_MANY_ROWS };
  return { rows };
}
