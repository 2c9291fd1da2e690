// Documents to plain text. Office files come from anywhere, so their zip is measured while it
// inflates (header sizes can lie) before any reader sees it, and nothing is ever parsed as HTML.
import { extensionOf } from './file_kinds';

export const DOC_TOO_LARGE = '文档过大,未导入: ';
export const MAX_DOCUMENT_BYTES = 50 * 1024 * 1024;
export const MAX_ZIP_ENTRIES = 10000;
export const MAX_INFLATED_BYTES = 256 * 1024 * 1024;
export const MAX_TEXT_CHARS = 2_000_000;

export class DocumentTooLarge extends Error {
  constructor() {
    super('document too large');
  }
}

const PLAIN_EXTENSIONS = new Set(
  (
    'txt md markdown mdx json tsv log yaml yml xml html js ts tsx jsx py go rs java c h cpp cc sh bash css ' +
    'scss ini toml sql env conf csv'
  ).split(' '),
);
const PLAIN_MIME_PARTS = ['json', 'xml', 'csv', 'yaml', 'javascript', 'markdown'];
const SHEET_EXTENSIONS = new Set(['xlsx', 'xls', 'xlsm', 'xlsb', 'ods']);

export type DocumentKind = 'text' | 'word' | 'sheet' | 'slides' | 'none';

export function documentKind(name: string, mime: string): DocumentKind {
  const ext = extensionOf(name);
  const type = (mime || '').toLowerCase();
  if (PLAIN_EXTENSIONS.has(ext)) return 'text';
  // Office types are named "…openxmlformats…", so they are told apart before the "xml" test
  if (ext === 'docx' || type.includes('wordprocessingml')) return 'word';
  if (SHEET_EXTENSIONS.has(ext) || ['spreadsheet', 'excel', 'sheet'].some((p) => type.includes(p))) return 'sheet';
  if (ext === 'pptx' || type.includes('presentationml')) return 'slides';
  if (type.startsWith('text/') || PLAIN_MIME_PARTS.some((p) => type.includes(p))) return 'text';
  return 'none';
}

const CONTROL_RUN = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]+/g;

export function cleanText(text: string): string {
  return text.replace(CONTROL_RUN, ' ').replace(/\r\n/g, '\n').trim();
}

function isZip(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b;
}

// Inflates every entry once, counting entries and bytes as they come; `keep` names the entries
// whose bytes are wanted. Throws DocumentTooLarge past a limit.
export async function measuredUnzip(
  bytes: Uint8Array,
  keep: (name: string) => boolean = () => false,
): Promise<Map<string, Uint8Array>> {
  const { Unzip, UnzipInflate } = await import('fflate');
  const out = new Map<string, Uint8Array>();
  let entries = 0;
  let total = 0;
  let over = false;
  let failure: unknown = null;
  const unzip = new Unzip();
  unzip.register(UnzipInflate);
  unzip.onfile = (file) => {
    if (over) return;
    entries += 1;
    if (entries > MAX_ZIP_ENTRIES) {
      over = true;
      return;
    }
    const wanted = keep(file.name);
    const chunks: Uint8Array[] = [];
    file.ondata = (err, chunk, final) => {
      if (err) {
        failure = err;
        return;
      }
      if (over) return;
      total += chunk.length;
      if (total > MAX_INFLATED_BYTES) {
        over = true;
        file.terminate();
        return;
      }
      if (wanted) chunks.push(chunk);
      if (final && wanted) {
        const size = chunks.reduce((n, c) => n + c.length, 0);
        const whole = new Uint8Array(size);
        let at = 0;
        for (const c of chunks) {
          whole.set(c, at);
          at += c.length;
        }
        out.set(file.name, whole);
      }
    };
    file.start();
  };
  // pushed in slices so a limit stops the work early
  const SLICE = 1 << 20;
  for (let at = 0; at < bytes.length && !over && !failure; at += SLICE) {
    const end = Math.min(bytes.length, at + SLICE);
    unzip.push(bytes.subarray(at, end), end === bytes.length);
  }
  if (over) throw new DocumentTooLarge();
  if (failure) throw failure instanceof Error ? failure : new Error('zip unreadable');
  return out;
}

const ENTITIES: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

function decodeEntities(s: string): string {
  return s.replace(/&(lt|gt|amp|quot|apos);/g, (_, e: string) => ENTITIES[e]);
}

// The text runs of one slide, found by a linear scan rather than a DOM.
export function slideText(xml: string): string {
  const runs: string[] = [];
  let at = 0;
  for (;;) {
    const open = xml.indexOf('<a:t', at);
    if (open < 0) break;
    const after = xml[open + 4];
    const close = xml.indexOf('>', open);
    if (close < 0) break;
    at = close + 1;
    if (after !== '>' && after !== ' ' && after !== '/') continue;
    if (xml[close - 1] === '/') continue;
    const end = xml.indexOf('</a:t>', at);
    if (end < 0) break;
    runs.push(decodeEntities(xml.slice(at, end)));
    at = end + 6;
  }
  return runs.join(' ').trim();
}

const SLIDE = /^ppt\/slides\/slide(\d+)\.xml$/;

async function slidesText(bytes: Uint8Array): Promise<string> {
  const parts = await measuredUnzip(bytes, (name) => SLIDE.test(name));
  const decoder = new TextDecoder();
  return [...parts.entries()]
    .map(([name, data]) => ({ n: Number(SLIDE.exec(name)![1]), data }))
    .sort((a, b) => a.n - b.n)
    .map((s) => slideText(decoder.decode(s.data)))
    .filter(Boolean)
    .join('\n\n');
}

async function wordText(bytes: Uint8Array): Promise<string> {
  // the reader's code loads while the zip is measured
  const reader = import('mammoth');
  reader.catch(() => {});
  await measuredUnzip(bytes);
  const mammoth = (await reader).default;
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  // the browser build reads `arrayBuffer`, the Node build `buffer`
  const result = await mammoth.extractRawText({ arrayBuffer: buffer, buffer } as { arrayBuffer: ArrayBuffer });
  return result.value;
}

async function sheetText(bytes: Uint8Array): Promise<string> {
  if (isZip(bytes)) await measuredUnzip(bytes);
  const XLSX = await import('@e965/xlsx');
  const book = XLSX.read(bytes, { type: 'array', dense: true });
  return book.SheetNames.map((name) => `# ${name}\n${XLSX.utils.sheet_to_csv(book.Sheets[name])}`).join('\n\n');
}

// The text of a document; "" for a kind that has none. Throws DocumentTooLarge past a limit.
export async function fileToText(blob: Blob, name: string, mime = blob.type): Promise<string> {
  const kind = documentKind(name, mime);
  if (kind === 'none') return '';
  if (blob.size > MAX_DOCUMENT_BYTES) throw new DocumentTooLarge();
  let text: string;
  if (kind === 'text') text = await blob.text();
  else {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    if (kind === 'word') text = await wordText(bytes);
    else if (kind === 'sheet') text = await sheetText(bytes);
    else text = await slidesText(bytes);
  }
  const clean = cleanText(text);
  if (clean.length > MAX_TEXT_CHARS) throw new DocumentTooLarge();
  return clean;
}
