import { describe, expect, it } from 'vitest';
import {
  finite,
  finiteOr,
  errorText,
  isRecord,
  jsonOrText,
  messageOr,
  parseUntrusted,
  recordOf,
  scalarText,
  text,
  textOrNumber,
  trimmed,
} from '../src/util/read';

const values: Array<[string, unknown]> = [
  ['string', ' a b '],
  ['empty string', ''],
  ['number', 5],
  ['zero', 0],
  ['NaN', NaN],
  ['infinity', Infinity],
  ['boolean', false],
  ['null', null],
  ['undefined', undefined],
  ['array', ['x']],
  ['object', { a: 1 }],
];

// what each reader gives for each value above, in the same order
const expected: Record<string, unknown[]> = {
  text: [' a b ', '', '', '', '', '', '', '', '', '', ''],
  trimmed: ['a b', '', '', '', '', '', '', '', '', '', ''],
  textOrNumber: [' a b ', '', '5', '0', 'NaN', 'Infinity', '', '', '', '', ''],
  scalarText: [' a b ', '', '5', '0', 'NaN', 'Infinity', 'false', '', '', '', ''],
  finite: [undefined, undefined, 5, 0, undefined, undefined, undefined, undefined, undefined, undefined, undefined],
  finiteOr: [-1, -1, 5, 0, -1, -1, -1, -1, -1, -1, -1],
  isRecord: [false, false, false, false, false, false, false, false, false, false, true],
  recordOf: [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, { a: 1 }],
};

const readers: Record<string, (v: unknown) => unknown> = {
  text,
  trimmed,
  textOrNumber,
  scalarText,
  finite,
  finiteOr: (v) => finiteOr(v, -1),
  isRecord,
  recordOf,
};

describe('loosely typed field readers', () => {
  for (const [name, read] of Object.entries(readers)) {
    it(`${name} gives one kind of value whatever the field holds`, () => {
      expect(values.map(([, v]) => read(v))).toEqual(expected[name]);
    });
  }

  it('recordOf hands back the object itself, so fields read from it are the stored ones', () => {
    const stored = { a: 1 };
    expect(recordOf(stored)).toBe(stored);
  });
});

describe('reading text from outside', () => {
  it.each([
    ['{"a":1}', { a: 1 }],
    ['[1,2]', [1, 2]],
    ['"s"', 's'],
    ['not json', 'not json'],
    ['{', '{'],
    ['', ''],
  ])('jsonOrText(%j)', (input, out) => {
    expect(jsonOrText(input)).toEqual(out);
  });

  it('parseUntrusted drops the keys that reach a prototype, at any depth', () => {
    const v = parseUntrusted('{"a":{"__proto__":{"x":1},"constructor":2,"b":3},"prototype":4}');
    expect(v).toEqual({ a: { b: 3 } });
    expect(({} as Record<string, unknown>).x).toBeUndefined();
  });
});

describe('the message of a failure', () => {
  it.each([
    ['an Error', new Error('坏了'), '坏了'],
    ['an Error without a message', new Error(''), ''],
    ['an object with a message', { message: '对象' }, '对象'],
    ['an object whose message is not text', { message: 5 }, ''],
    ['a string', '字符串', '字符串'],
    ['anything else', 42, ''],
    ['nothing', undefined, ''],
  ])('errorText of %s', (_w, err, out) => {
    expect(errorText(err)).toBe(out);
    expect(messageOr(err, '备用')).toBe(out || '备用');
  });
});
