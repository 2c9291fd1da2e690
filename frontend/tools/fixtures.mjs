// Bytes that the unit tests, browser tests and benchmarks build for themselves: PNG pictures,
// zip archives written entry by entry (with headers that may lie about sizes), and Word
// documents on top of them.
import { deflateRawSync, deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

export function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const bytesOf = (data) =>
  typeof data === 'string' ? Buffer.from(data) : Buffer.from(data.buffer, data.byteOffset, data.byteLength);

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
  return Buffer.concat([head, data, crc]);
}

// A PNG of 8-bit samples from its scanlines: each row a filter byte (0: none) followed by
// width × channels samples (3: RGB, 4: RGBA).
export function png(width, height, scanlines, { channels = 3, level = 6 } = {}) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = channels === 4 ? 6 : 2;
  return new Uint8Array(
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      pngChunk('IHDR', ihdr),
      pngChunk('IDAT', deflateSync(bytesOf(scanlines), { level })),
      pngChunk('IEND', Buffer.alloc(0)),
    ]),
  );
}

// A width × height PNG of one RGB colour.
export function solidPng(width, height, [r, g, b]) {
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set([r, g, b], 1 + x * 3);
  return png(width, height, Buffer.concat(Array.from({ length: height }, () => row)));
}

// A zip archive of `entries` in order: {name, data (bytes or text), level (0 stores, 1-9
// deflates; default 6), claimedSize}. With claimedSize the headers give that size instead of
// the real one (and no checksum, as they lie anyway), as a zip bomb's do. `deflated` instead of
// data gives an entry's compressed bytes as they are (with claimedSize), so a bomb's entry need
// never be inflated here.
export function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name);
    const data = e.deflated ? undefined : bytesOf(e.data);
    const level = e.deflated ? 6 : (e.level ?? 6);
    const stored = e.deflated ?? (level === 0 ? data : deflateRawSync(data, { level }));
    const size = e.claimedSize ?? data.length;
    const crc = e.claimedSize === undefined ? crc32(data) : 0;
    // version, flags (UTF-8 names), method, time, date, crc, sizes, name length, extra length
    const fields = (b, at) => {
      b.writeUInt16LE(20, at);
      b.writeUInt16LE(0x0800, at + 2);
      b.writeUInt16LE(level === 0 ? 0 : 8, at + 4);
      b.writeUInt32LE(crc, at + 10);
      b.writeUInt32LE(stored.length, at + 14);
      b.writeUInt32LE(size, at + 18);
      b.writeUInt16LE(name.length, at + 22);
    };
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    fields(local, 4);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    fields(central, 6);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, stored);
    centrals.push(central, name);
    offset += local.length + name.length + stored.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return new Uint8Array(Buffer.concat([...locals, directory, end]));
}

const escapeXml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// A Word document of one run per paragraph; `picture`: bytes stored as its one picture.
export function docx(paragraphs, { picture } = {}) {
  const body = paragraphs.map((p) => `<w:p><w:r><w:t xml:space="preserve">${escapeXml(p)}</w:t></w:r></w:p>`).join('');
  const png = picture ? '<Default Extension="png" ContentType="image/png"/>' : '';
  return zip([
    {
      name: '[Content_Types].xml',
      data:
        '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
        `<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>${png}` +
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    },
    {
      name: '_rels/.rels',
      data:
        '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
    },
    {
      name: 'word/document.xml',
      data:
        '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">' +
        `<w:body>${body}</w:body></w:document>`,
    },
    ...(picture ? [{ name: 'word/media/image1.png', data: picture, level: 0 }] : []),
  ]);
}

// A canvas node as loomhall stores it, idle unless its metadata says otherwise.
export function canvasNode(id, type, x, y, width = 300, height = 200, metadata = {}) {
  return {
    id,
    type,
    title: `节点 ${id}`,
    position: { x, y },
    width,
    height,
    metadata: { status: 'idle', ...metadata },
  };
}
