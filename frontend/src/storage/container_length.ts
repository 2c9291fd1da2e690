// A video's length read from its MP4/MOV header (the movie header box), so it is known even where
// the web view cannot decode the video's codec. Only the box headers and the movie box are read.
export type ReadRange = (start: number, end: number) => Promise<Uint8Array>;

const MAX_BOXES = 64;
// A movie box this large is no header we can trust to hold in memory.
const MAX_MOOV = 16 << 20;

const typeOf = (b: Uint8Array, at: number) => String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);

function movieHeaderMs(moov: Uint8Array): number | undefined {
  const view = new DataView(moov.buffer, moov.byteOffset, moov.byteLength);
  for (let at = 0; at + 8 <= moov.length;) {
    const size = view.getUint32(at);
    if (size < 8 || at + size > moov.length) return undefined;
    if (typeOf(moov, at + 4) === 'mvhd') {
      const v1 = moov[at + 8] === 1;
      if (size < (v1 ? 40 : 28)) return undefined;
      const scale = view.getUint32(at + (v1 ? 28 : 20));
      const length = v1 ? Number(view.getBigUint64(at + 32)) : view.getUint32(at + 24);
      // All ones means "not known".
      if (!scale || !length || (!v1 && length === 0xffffffff)) return undefined;
      const ms = Math.round((length * 1000) / scale);
      return ms > 0 ? ms : undefined;
    }
    at += size;
  }
  return undefined;
}

// The length in whole milliseconds, or undefined when the bytes are not such a file.
export async function containerLengthMs(read: ReadRange): Promise<number | undefined> {
  let at = 0;
  for (let n = 0; n < MAX_BOXES; n++) {
    const head = await read(at, at + 16);
    if (head.length < 8) return undefined;
    const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
    let size = view.getUint32(0);
    let header = 8;
    if (size === 1) {
      if (head.length < 16) return undefined;
      size = Number(view.getBigUint64(8));
      header = 16;
    }
    const type = typeOf(head, 4);
    if (type === 'moov') {
      const end = size === 0 ? at + MAX_MOOV : at + size;
      if (size !== 0 && (size < header || size - header > MAX_MOOV)) return undefined;
      return movieHeaderMs(await read(at + header, end));
    }
    // A box without a size runs to the end of the file: no movie box after it.
    if (size < header) return undefined;
    at += size;
  }
  return undefined;
}

export function readBlobRange(blob: Blob): ReadRange {
  return async (start, end) => new Uint8Array(await blob.slice(start, end).arrayBuffer());
}

// Ranges of a file behind an address that answers range requests; anything else stops the read.
export function readUrlRange(url: string, headers: Record<string, string> = {}): ReadRange {
  return async (start, end) => {
    const res = await fetch(url, { headers: { ...headers, Range: `bytes=${start}-${end - 1}` } });
    if (res.status === 416) return new Uint8Array();
    if (res.status !== 206) {
      void res.body?.cancel();
      throw new Error(`读取媒体失败: ${res.status}`);
    }
    return new Uint8Array(await res.arrayBuffer());
  };
}
