import { describe, expect, test } from 'vitest';
import { BLOB_BODY_MIN_CHARS, bodyOf, encodedOf, sameEncoding, textOfAll } from '../src/stores/canvas_encoding';

const node = (id: string, content: string) => ({
  id,
  type: 'text',
  title: '文本',
  position: { x: 1.5, y: -2 },
  width: 340,
  height: 240,
  metadata: { content, status: 'idle' },
});

const big = '长'.repeat(BLOB_BODY_MIN_CHARS) + 'end';

const cases: [string, object][] = [
  ['an empty document', {}],
  ['a new document', { id: 'c1', title: '未命名画布', nodes: [], connections: [], viewport: { x: 0, y: 0, k: 1 } }],
  [
    'nodes, connections and chats',
    {
      id: 'c1',
      nodes: [node('a', 'x'), node('b', 'y')],
      connections: [{ id: 'k', fromNodeId: 'a', toNodeId: 'b' }],
      chatSessions: [{ id: 's', messages: [{ role: 'user', text: 'hi' }] }],
      activeChatId: null,
    },
  ],
  [
    'unicode, escapes and lone surrogates',
    { title: '画布 "引号" \\ \n\t😀 \ud800 \u2028', nodes: [node('é', '\udfff😀')] },
  ],
  ['a large text node', { id: 'c1', nodes: [node('a', 'x'), node('big', big), node('c', 'z')] }],
  ['members left out or made null', { a: undefined, f: () => 1, nodes: [undefined, () => 1, null, 3, 'x'], z: 1 }],
  ['a sparse list', { nodes: [node('a', 'x'), , node('b', 'y')] }],
  ['a date member and element', { at: new Date(0), nodes: [new Date(1), [1, [2]]] }],
  ['a list first, a list last', { nodes: [node('a', 'x')], title: 't', connections: [{ id: 'k' }] }],
  ['numeric keys', { 2: 'b', 1: 'a', nodes: [] }],
];

const utf8 = (text: string) => Buffer.from(new TextEncoder().encode(text));

async function bytes(b: string | Blob): Promise<Buffer> {
  return typeof b === 'string' ? utf8(b) : Buffer.from(await b.arrayBuffer());
}

describe('canvas document encoding', () => {
  test.each(cases)('%s: the text and the body are JSON.stringify, byte for byte', async (_, doc) => {
    const e = encodedOf(doc);
    const want = JSON.stringify(doc);
    expect(textOfAll(e)).toBe(want);
    expect(e.length).toBe(want.length);
    const body = bodyOf(e);
    // a large document goes as bytes
    expect(body instanceof Blob).toBe(want.length >= BLOB_BODY_MIN_CHARS);
    expect((await bytes(body)).equals(utf8(want))).toBe(true);
  });

  test('a node changed between saves is encoded anew; the others are reused', async () => {
    const kept = node('big', big);
    const first = { id: 'c1', nodes: [node('a', 'x'), kept] };
    const second = { ...first, nodes: [{ ...first.nodes[0], position: { x: 9, y: 9 } }, kept] };
    const a = encodedOf(first);
    const b = encodedOf(second);
    expect(sameEncoding(a, b)).toBe(false);
    expect(textOfAll(b)).toBe(JSON.stringify(second));
    expect((await bytes(bodyOf(b))).equals(utf8(JSON.stringify(second)))).toBe(true);
    // the unchanged node is the same piece in both
    expect(b.pieces.filter((p) => a.pieces.includes(p) && typeof p !== 'string')).toHaveLength(1);
  });

  test('a node object reused twice in one document and in another document', async () => {
    const n = node('big', big);
    for (const doc of [{ nodes: [n, n] }, { title: 'other', nodes: [node('a', 'x'), n] }]) {
      expect((await bytes(bodyOf(encodedOf(doc)))).equals(utf8(JSON.stringify(doc)))).toBe(true);
    }
  });

  const base = { title: 't', nodes: [node('a', 'x'), node('big', big)] };
  test.each([
    ['the same object', base, true],
    ['a copy with the same content', structuredClone(base), true],
    ['a moved node', { ...base, nodes: [{ ...base.nodes[0], position: { x: 2, y: 0 } }, base.nodes[1]] }, false],
    ['another title', { ...base, title: 't2' }, false],
    ['the large text changed at its end', { ...base, nodes: [base.nodes[0], node('big', big + '!')] }, false],
    ['one node more', { ...base, nodes: [...base.nodes, node('b', 'y')] }, false],
    ['a date where its text was', { title: 't', nodes: [new Date(0)] }, false],
  ] as const)('same encoding as %s: %s', (_, doc, same) => {
    expect(sameEncoding(encodedOf(base), encodedOf(doc))).toBe(same);
  });

  test('a date element and its text are the same JSON', () => {
    const at = new Date(0);
    expect(sameEncoding(encodedOf({ nodes: [at] }), encodedOf({ nodes: [at.toJSON()] }))).toBe(true);
  });
});
