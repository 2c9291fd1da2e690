import { describe, expect, test } from 'vitest';
import { docx, zip, type ZipEntry } from '../tools/fixtures.mjs';
import { detectModelFormat, isModelFile } from '../src/canvas/nodes/model3d/format';
import { fittedSize, isAudioFile, isMediaFile, libraryFileKind, sizeLabel } from '../src/media/file_kinds';
import { fileNameOf as safeFileName } from '../src/storage/safe_file_name';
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

const zipBlob = (entries: ZipEntry[], type = '') => new Blob([zip(entries)], { type });

async function xlsx(sheets: Record<string, unknown[][]>): Promise<Blob> {
  const XLSX = await import('@e965/xlsx');
  const book = XLSX.utils.book_new();
  for (const [name, rows] of Object.entries(sheets))
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), name);
  return new Blob([XLSX.write(book, { type: 'array', bookType: 'xlsx' }) as ArrayBuffer]);
}

const slide = (name: string, ...runs: string[]): ZipEntry => ({
  name,
  data: `<p:sld><p:txBody>${runs.map((r) => `<a:r><a:t>${r}</a:t></a:r>`).join('')}</p:txBody></p:sld>`,
});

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
    const text = await fileToText(new Blob([docx(['第一段', 'second <b>not html</b>'])]), 'a.docx');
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
    const deck = zipBlob([
      slide('ppt/slides/slide10.xml', 'ten'),
      slide('ppt/slides/slide2.xml', 'two', 'b'),
      slide('ppt/slides/slide3.xml'),
      { name: 'ppt/slides/_rels/slide2.xml.rels', data: '<a:t>not a slide</a:t>' },
    ]);
    expect(await fileToText(deck, 'd.pptx')).toBe('two b\n\nten');
  });

  test('plain text and unknown kinds', async () => {
    expect(await fileToText(new Blob(['\r\n # 标题\r\n']), 'a.md')).toBe('# 标题');
    expect(await fileToText(new Blob(['PK']), 'a.psd')).toBe('');
  });

  test('a zip inflating past the limit is refused however small its headers claim it is', async () => {
    // 300 MiB of zeros whose headers claim one byte, deflated at level 1 to stay quick
    const bomb = zipBlob([
      { name: 'word/document.xml', data: new Uint8Array(300 * 1024 * 1024), level: 1, claimedSize: 1 },
    ]);
    await expect(fileToText(bomb, 'bomb.docx')).rejects.toBeInstanceOf(DocumentTooLarge);
    // inflating 256 MiB takes a while on a loaded machine
  }, 120_000);

  test('a zip of too many entries is refused', async () => {
    const files = (n: number) => Array.from({ length: n }, (_, i) => ({ name: `f${i}`, data: '', level: 0 }));
    await expect(measuredUnzip(zip(files(MAX_ZIP_ENTRIES + 1)))).rejects.toBeInstanceOf(DocumentTooLarge);
    await expect(measuredUnzip(zip(files(MAX_ZIP_ENTRIES)))).resolves.toBeInstanceOf(Map);
  });

  test('too large a document or text is refused', async () => {
    const huge = { size: 50 * 1024 * 1024 + 1, type: '' } as Blob;
    await expect(fileToText(huge, 'a.txt')).rejects.toBeInstanceOf(DocumentTooLarge);
    await expect(fileToText(new Blob(['x'.repeat(2_000_001)]), 'a.txt')).rejects.toBeInstanceOf(DocumentTooLarge);
    await expect(fileToText(new Blob(['x'.repeat(2_000_000)]), 'a.txt')).resolves.toHaveLength(2_000_000);
  });
});
