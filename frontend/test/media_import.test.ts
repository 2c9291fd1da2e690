import { strToU8, zipSync, type Zippable } from 'fflate';
import { deflateRawSync } from 'node:zlib';
import { describe, expect, test } from 'vitest';
import { detectModelFormat, isModelFile } from '../src/canvas/nodes/model3d/format';
import {
  fittedSize,
  isAudioFile,
  isMediaFile,
  libraryFileKind,
  safeFileName,
  sizeLabel,
} from '../src/media/file_kinds';
import {
  DocumentTooLarge,
  MAX_ZIP_ENTRIES,
  cleanText,
  documentKind,
  fileToText,
  measuredUnzip,
  slideText,
} from '../src/media/file_to_text';

describe('file kinds', () => {
  test.each([
    ['a.PNG', '', 'image'],
    ['clip', 'image/webp', 'image'],
    ['song.opus', '', 'audio'],
    ['x.bin', 'audio/ogg', 'audio'],
    ['movie.MKV', '', 'video'],
    ['notes.docx', 'application/octet-stream', 'document'],
    ['no-extension', '', 'document'],
    ['archive.tar.png', '', 'image'],
  ])('%s (%s) is %s', (name, mime, kind) => {
    expect(libraryFileKind(name, mime)).toBe(kind);
  });

  test.each([
    [{ name: 'voice.WAV', type: '' }, true, true],
    [{ name: 'voice.flac', type: '' }, false, false],
    [{ name: 'a.glb', type: '' }, false, false],
    [{ name: 'x', type: 'audio/mpeg' }, true, true],
    [{ name: 'x', type: 'video/mp4' }, false, true],
  ])('%o: audio %s, media %s', (f, audio, media) => {
    expect(isAudioFile(f)).toBe(audio);
    expect(isMediaFile(f)).toBe(media);
  });

  test.each([
    [1280, 720, 640, { width: 640, height: 360 }],
    [300, 200, 640, { width: 300, height: 200 }],
    [720, 1280, 420, { width: 236, height: 420 }],
    [5000, 1, 640, { width: 640, height: 1 }],
    [0, 0, 640, { width: 1, height: 1 }],
  ])('%s x %s in %s', (w, h, box, want) => {
    expect(fittedSize(w, h, box)).toEqual(want);
  });

  test.each([
    [undefined, ''],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [3 * 1024 * 1024, '3.0 MB'],
  ])('size %s is "%s"', (n, want) => {
    expect(sizeLabel(n)).toBe(want);
  });

  test.each([
    ['canvas-image-a/b', 'png', 'canvas-image-a_b.png'],
    ['..\\x:y*?"<>|', 'glb', '_x_y______.glb'],
    ['  .hidden', 'txt', 'hidden.txt'],
    ['', 'glb', 'file.glb'],
    ['...', '', 'file'],
    ['a\u0001b', 'png', 'a_b.png'],
    ['长'.repeat(130), 'png', `${'长'.repeat(100)}.png`],
  ])('name from %j', (base, ext, want) => {
    expect(safeFileName(base, ext)).toBe(want);
  });
});

describe('3D formats', () => {
  test.each([
    ['https://x/MODEL.GLTF', 'gltf'],
    ['model/gltf+json', 'gltf'],
    ['a.fbx', 'fbx'],
    ['model/obj', 'obj'],
    ['part.STL', 'stl'],
    ['https://x/file/raw', 'glb'],
    ['', 'glb'],
  ])('%s reads as %s', (s, want) => {
    expect(detectModelFormat(s)).toBe(want);
  });

  test.each([
    [{ name: 'a.GLB', type: '' }, true],
    [{ name: 'a', type: 'model/stl' }, true],
    [{ name: 'a.wav', type: '' }, false],
    [{ name: 'a.3ds', type: 'application/octet-stream' }, false],
  ])('%o is a model: %s', (f, want) => {
    expect(isModelFile(f)).toBe(want);
  });
});

// One deflated entry of `size` zeros whose headers claim one byte; built with the native
// deflater so the fixture stays quick on a loaded machine.
function lyingZip(name: string, size: number): Uint8Array<ArrayBuffer> {
  const data = deflateRawSync(Buffer.alloc(size), { level: 1 });
  const n = Buffer.from(name);
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(20, 4);
  local.writeUInt16LE(8, 8);
  local.writeUInt32LE(data.length, 18);
  local.writeUInt32LE(1, 22);
  local.writeUInt16LE(n.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(20, 4);
  central.writeUInt16LE(20, 6);
  central.writeUInt16LE(8, 10);
  central.writeUInt32LE(data.length, 20);
  central.writeUInt32LE(1, 24);
  central.writeUInt16LE(n.length, 28);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(46 + n.length, 12);
  end.writeUInt32LE(30 + n.length + data.length, 16);
  return new Uint8Array(Buffer.concat([local, n, data, central, n, end]));
}

const zipBlob = (files: Zippable, type = '') => new Blob([zipSync(files)], { type });

function docx(paragraphs: string[]): Blob {
  const body = paragraphs.map((p) => `<w:p><w:r><w:t xml:space="preserve">${p}</w:t></w:r></w:p>`).join('');
  return zipBlob({
    '[Content_Types].xml': strToU8(
      '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    ),
    '_rels/.rels': strToU8(
      '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
    ),
    'word/document.xml': strToU8(
      '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">' +
        `<w:body>${body}</w:body></w:document>`,
    ),
  });
}

async function xlsx(sheets: Record<string, unknown[][]>): Promise<Blob> {
  const XLSX = await import('@e965/xlsx');
  const book = XLSX.utils.book_new();
  for (const [name, rows] of Object.entries(sheets))
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), name);
  return new Blob([XLSX.write(book, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer]);
}

const slide = (...runs: string[]) =>
  strToU8(`<p:sld><p:txBody>${runs.map((r) => `<a:r><a:t>${r}</a:t></a:r>`).join('')}</p:txBody></p:sld>`);

describe('file to text', () => {
  test.each([
    ['notes.md', '', 'text'],
    ['x', 'text/plain', 'text'],
    ['x.bin', 'application/ld+json', 'text'],
    ['report.DOCX', '', 'word'],
    ['x', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'word'],
    ['t.ods', '', 'sheet'],
    ['x', 'application/vnd.ms-excel', 'sheet'],
    ['deck.pptx', '', 'slides'],
    ['deck.pptx', 'application/vnd.openxmlformats-officedocument.presentationml.presentation', 'slides'],
    ['x', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'sheet'],
    ['photo.psd', 'application/octet-stream', 'none'],
  ])('%s (%s) reads as %s', (name, mime, kind) => {
    expect(documentKind(name, mime)).toBe(kind);
  });

  test('control runs become one space, CR LF becomes LF, ends are trimmed', () => {
    expect(cleanText('  a\u0000\u0001\u0008b\r\nc\u000b\u000cd\te\n ')).toBe('a b\nc d\te');
  });

  test('a slide keeps its runs in order with entities decoded and skips look-alike tags', () => {
    const xml =
      '<a:tbl/><a:t>one &amp; &lt;two&gt;</a:t><a:tab/><a:t xml:space="preserve">&quot;3&apos;</a:t><a:t/>' +
      '<a:tc><a:t>x</a:t></a:tc>';
    expect(slideText(xml)).toBe('one & <two> "3\' x');
  });

  test('a Word document gives its raw text', async () => {
    const text = await fileToText(docx(['第一段', 'second <b>not html</b>'.replace(/</g, '&lt;')]), 'a.docx');
    expect(text).toBe('第一段\n\nsecond <b>not html</b>');
  });

  test('a workbook gives one heading and CSV per sheet', async () => {
    const book = await xlsx({
      预算: [
        ['项', '金额'],
        ['灯', 12],
      ],
      Notes: [['a,b', 'c']],
    });
    expect(await fileToText(book, 'b.xlsx')).toBe('# 预算\n项,金额\n灯,12\n\n# Notes\n"a,b",c');
  });

  test('slides come in slide-number order and empty ones are left out', async () => {
    const deck = zipBlob({
      'ppt/slides/slide10.xml': slide('ten'),
      'ppt/slides/slide2.xml': slide('two', 'b'),
      'ppt/slides/slide3.xml': slide(),
      'ppt/slides/_rels/slide2.xml.rels': strToU8('<a:t>not a slide</a:t>'),
    });
    expect(await fileToText(deck, 'd.pptx')).toBe('two b\n\nten');
  });

  test('plain text and unknown kinds', async () => {
    expect(await fileToText(new Blob(['\r\n # 标题\r\n']), 'a.md')).toBe('# 标题');
    expect(await fileToText(new Blob(['PK']), 'a.psd')).toBe('');
  });

  test('a zip inflating past the limit is refused however small its headers claim it is', async () => {
    const bomb = lyingZip('word/document.xml', 300 * 1024 * 1024);
    await expect(fileToText(new Blob([bomb]), 'bomb.docx')).rejects.toBeInstanceOf(DocumentTooLarge);
    // inflating 256 MiB takes a while on a loaded machine
  }, 120_000);

  test('a zip of too many entries is refused', async () => {
    const files: Zippable = {};
    for (let i = 0; i <= MAX_ZIP_ENTRIES; i++) files[`f${i}`] = new Uint8Array(0);
    await expect(measuredUnzip(zipSync(files, { level: 0 }))).rejects.toBeInstanceOf(DocumentTooLarge);
    delete files.f0;
    await expect(measuredUnzip(zipSync(files, { level: 0 }))).resolves.toBeInstanceOf(Map);
  });

  test('too large a document or text is refused', async () => {
    const huge = { size: 50 * 1024 * 1024 + 1, type: '' } as Blob;
    await expect(fileToText(huge, 'a.txt')).rejects.toBeInstanceOf(DocumentTooLarge);
    await expect(fileToText(new Blob(['x'.repeat(2_000_001)]), 'a.txt')).rejects.toBeInstanceOf(DocumentTooLarge);
    await expect(fileToText(new Blob(['x'.repeat(2_000_000)]), 'a.txt')).resolves.toHaveLength(2_000_000);
  });
});
