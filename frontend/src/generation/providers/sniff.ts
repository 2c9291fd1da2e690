// What bytes are, by their first bytes: answers are trusted only when they look like the medium
// they claim to be.

function startsWith(b: Uint8Array, sig: number[], at = 0): boolean {
  if (b.length < at + sig.length) return false;
  return sig.every((v, i) => b[at + i] === v);
}

const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0));

export function sniffImage(b: Uint8Array): string | null {
  if (startsWith(b, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
  if (startsWith(b, [0xff, 0xd8, 0xff])) return 'image/jpeg';
  if (startsWith(b, ascii('GIF87a')) || startsWith(b, ascii('GIF89a'))) return 'image/gif';
  if (startsWith(b, ascii('RIFF')) && startsWith(b, ascii('WEBP'), 8)) return 'image/webp';
  if (startsWith(b, ascii('BM'))) return 'image/bmp';
  if (startsWith(b, ascii('ftyp'), 4)) {
    const brand = String.fromCharCode(...b.subarray(8, 12));
    if (brand === 'avif' || brand === 'avis') return 'image/avif';
  }
  return null;
}

export function sniffVideo(b: Uint8Array): string | null {
  if (startsWith(b, ascii('ftyp'), 4)) {
    const brand = String.fromCharCode(...b.subarray(8, 12));
    if (brand === 'avif' || brand === 'avis') return null;
    return brand === 'qt  ' ? 'video/quicktime' : 'video/mp4';
  }
  if (startsWith(b, [0x1a, 0x45, 0xdf, 0xa3])) return 'video/webm';
  if (startsWith(b, ascii('OggS'))) return 'video/ogg';
  return null;
}

export async function headBytes(blob: Blob, n = 64): Promise<Uint8Array> {
  return new Uint8Array(await blob.slice(0, n).arrayBuffer());
}

// The first bytes of a base64 data URL's payload; null for other data URLs.
export function dataUrlHead(dataUrl: string, n = 64): Uint8Array | null {
  const m = /^data:[^,]*;base64,/i.exec(dataUrl);
  if (!m) return null;
  const chars = Math.ceil(n / 3) * 4;
  const part = dataUrl.slice(m[0].length, m[0].length + chars).replace(/[^A-Za-z0-9+/]/g, '');
  const usable = part.slice(0, part.length - (part.length % 4));
  try {
    const bin = atob(usable);
    return Uint8Array.from(bin, (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}
