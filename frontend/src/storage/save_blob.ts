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

// False when the user cancelled the save dialog.
export async function saveBlobAs(source: Blob | string, fileName: string): Promise<boolean> {
  if (inShell()) {
    const path = await invoke<string | null>('plugin:dialog|save', { defaultPath: fileName });
    if (!path) return false;
    await writeInPieces(path, await bytesOf(source));
    return true;
  }
  const href = source instanceof Blob ? URL.createObjectURL(source) : source;
  const a = document.createElement('a');
  a.href = href;
  a.download = fileName;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  if (source instanceof Blob) setTimeout(() => URL.revokeObjectURL(href), 30000);
  return true;
}
