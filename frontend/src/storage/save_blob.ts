// Saving bytes to a file: the save dialog and file write inside the desktop program, a browser
// download elsewhere.
import { rawFileUrl } from '../api/client';
import { bearerHeader } from '../api/session';
import { isBackendUrl } from '../host/backend_base';
import { inShell, invoke, invokeBytes, takesBytes } from '../host/host';

export function dataUrlToBlob(dataUrl: string): Blob {
  const comma = dataUrl.indexOf(',');
  const header = dataUrl.slice(5, comma < 0 ? undefined : comma);
  const payload = comma < 0 ? '' : dataUrl.slice(comma + 1);
  const type = header.split(';')[0] || 'image/png';
  if (/;base64/i.test(header)) {
    const bin = atob(payload);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new Blob([bytes], { type });
  }
  return new Blob([decodeURIComponent(payload)], { type });
}

async function bytesOf(source: Blob | string): Promise<Blob> {
  if (source instanceof Blob) return source;
  if (source.startsWith('data:')) return dataUrlToBlob(source);
  const url = source.startsWith('file:') ? rawFileUrl(source.slice(5)) : source;
  const res = await fetch(url, { headers: isBackendUrl(url) ? bearerHeader() : {} });
  if (!res.ok) throw new Error(`读取资源失败: ${res.status}`);
  return res.blob();
}

// The bytes as base64 text, the form the program's file write takes.
export function blobToBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === 'string' ? reader.result : '';
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('读取资源失败'));
    reader.readAsDataURL(blob);
  });
}

// Films and packages reach hundreds of MB: the program takes them in pieces, never whole.
export const SAVE_PIECE = 4 << 20;

// A program without the bytes road takes the piece as base64 text.
async function writePiece(rid: number, bytes: Blob): Promise<void> {
  if (takesBytes()) await invokeBytes('plugin:fs|write', { rid }, bytes);
  else await invoke('plugin:fs|write', { rid, data: await blobToBase64(bytes) });
}

export async function writeInPieces(path: string, blob: Blob, piece = SAVE_PIECE): Promise<void> {
  const rid = await invoke<number>('plugin:fs|open', { path, size: blob.size });
  try {
    for (let at = 0; at < blob.size; at += piece) await writePiece(rid, blob.slice(at, at + piece));
  } catch (err) {
    // Closed short, the program drops the partial file and keeps what was at the path.
    await invoke('plugin:resources|close', { rid }).catch(() => undefined);
    throw err;
  }
  await invoke('plugin:resources|close', { rid });
}

// The shell refuses paths outside its file scope with this text; the user is told where to go.
const SCOPE_REFUSAL = '禁止访问的路径';
export const SAVE_REFUSED = '不能保存到这个位置,请选择文档或下载文件夹';

const reasonOf = (err: unknown) => (err instanceof Error ? err.message : typeof err === 'string' ? err : '');

async function writeChosen(path: string, source: Blob | string): Promise<void> {
  try {
    await writeInPieces(path, await bytesOf(source));
  } catch (err) {
    if (reasonOf(err).startsWith(SCOPE_REFUSAL)) throw new Error(SAVE_REFUSED);
    throw err instanceof Error ? err : new Error(reasonOf(err) || String(err));
  }
}

// ".srt" of "a.srt"; nothing without one.
const extensionOf = (name: string) => /\.[^./\\]+$/.exec(name)?.[0] ?? '';

// `path` with the extension of `name` in place of its own: "/d/我的.mp4" and "x.srt" give "/d/我的.srt".
export function besidePath(path: string, name: string): string {
  const slash = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const dot = path.lastIndexOf('.');
  const stem = dot > slash + 1 ? path.slice(0, dot) : path;
  const ext = extensionOf(name);
  // Never over the first file, whatever name the user gave it.
  return stem + ext === path ? path + ext : stem + ext;
}

export const FS_STAT = 'plugin:fs|stat';

// The shell answers a missing path with an error, an existing one with its entry.
async function exists(path: string): Promise<boolean> {
  const entry = await invoke<unknown>(FS_STAT, { path }).catch(() => null);
  return entry != null;
}

// Numbered names beside the chosen file, "名字 (1).srt" to "名字 (99).srt".
const MAX_NUMBERED = 99;
export const NO_FREE_NAME = '同一位置已有太多同名文件,请换一个名字保存';

// Where an extra file goes beside `path`: its own name there, else the next free numbered one.
// The film's dialog asked about the film only, so nothing already there is overwritten.
async function freeBeside(path: string, name: string, taken: ReadonlySet<string>): Promise<string> {
  const first = besidePath(path, name);
  const ext = extensionOf(name);
  const stem = first.slice(0, first.length - ext.length);
  for (let n = 0; n <= MAX_NUMBERED; n++) {
    const candidate = n ? `${stem} (${n})${ext}` : first;
    if (!taken.has(candidate) && !(await exists(candidate))) return candidate;
  }
  throw new Error(NO_FREE_NAME);
}

export interface SaveItem {
  source: Blob | string;
  name: string;
}

// Files that belong together take one question: the first goes where the user chooses, the
// others beside it under the chosen name with their own extensions. False when cancelled.
export async function saveBlobsAs(items: readonly SaveItem[]): Promise<boolean> {
  if (!items.length) return true;
  if (inShell()) {
    const path = await invoke<string | null>('plugin:dialog|save', { defaultPath: items[0].name });
    if (!path) return false;
    // Names are settled first, so a refusal comes before anything is written.
    const taken = new Set([path]);
    const extras: string[] = [];
    for (const item of items.slice(1)) {
      const free = await freeBeside(path, item.name, taken);
      taken.add(free);
      extras.push(free);
    }
    await writeChosen(path, items[0].source);
    for (const [i, item] of items.slice(1).entries()) await writeChosen(extras[i], item.source);
    return true;
  }
  for (const item of items) download(item.source, item.name);
  return true;
}

// False when the user cancelled the save dialog.
export function saveBlobAs(source: Blob | string, fileName: string): Promise<boolean> {
  return saveBlobsAs([{ source, name: fileName }]);
}

function download(source: Blob | string, fileName: string): void {
  const href = source instanceof Blob ? URL.createObjectURL(source) : source;
  const a = document.createElement('a');
  a.href = href;
  a.download = fileName;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  if (source instanceof Blob) setTimeout(() => URL.revokeObjectURL(href), 30000);
}
