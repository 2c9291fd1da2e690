import { expect, test } from 'vitest';
import { validateToolArguments, type ToolSchema } from '../src/agent/tool_schema';

const editCanvas: ToolSchema = {
  type: 'object',
  additionalProperties: false,
  required: ['canvasId', 'actions'],
  properties: {
    canvasId: { type: 'string', description: '画布 id' },
    actions: {
      type: 'array',
      items: {
        type: 'object',
        required: ['type'],
        properties: {
          type: { type: 'string', enum: ['add_node', 'delete_node'] },
          x: { type: 'number' },
          pinned: { type: 'boolean' },
        },
      },
    },
    dryRun: { type: 'boolean' },
  },
};

const strict: ToolSchema = { type: 'object', additionalProperties: false, properties: { a: { type: 'string' } } };

test.each<[string, ToolSchema, unknown, string | undefined]>([
  ['a fitting call', editCanvas, { canvasId: 'c1', actions: [{ type: 'add_node', x: 1.5, pinned: true }] }, undefined],
  ['a missing required member', editCanvas, { actions: [] }, '缺少 canvasId'],
  ['a member set to undefined is missing', editCanvas, { canvasId: undefined, actions: [] }, '缺少 canvasId'],
  ['required comes before unknown members', editCanvas, { extra: 1 }, '缺少 canvasId'],
  ['an unknown member', editCanvas, { canvasId: 'c', actions: [], extra: 1 }, '不认识的字段 extra'],
  ['"constructor" is a member like any other', strict, { constructor: 'x' }, '不认识的字段 constructor'],
  ['"toString" too', strict, { toString: 'x' }, '不认识的字段 toString'],
  ['an own "__proto__" member is unknown', strict, JSON.parse('{"__proto__":{"a":"x"}}'), '不认识的字段 __proto__'],
  [
    'an inherited member does not satisfy required',
    { type: 'object', required: ['constructor'], properties: { constructor: { type: 'string' } } },
    {},
    '缺少 constructor',
  ],
  [
    'an object with another prototype is not an object',
    strict,
    Object.create({ a: 'inherited' }) as unknown,
    '参数 应为 object',
  ],
  ['an object without prototype is one', strict, Object.assign(Object.create(null) as object, { a: 'x' }), undefined],
  ['unknown members pass without additionalProperties false', { type: 'object' }, { anything: 1 }, undefined],
  [
    'unknown members fail without properties',
    { type: 'object', additionalProperties: false },
    { a: 1 },
    '不认识的字段 a',
  ],
  [
    'a nested error names its path',
    editCanvas,
    { canvasId: 'c', actions: [{ type: 'add_node' }, { type: 'add_node' }, { type: 'add_node', x: 'x' }] },
    'actions[2].x 应为 number',
  ],
  ['a nested object names its path as prefix', editCanvas, { canvasId: 'c', actions: [{}] }, 'actions[0] 缺少 type'],
  [
    'an enum',
    editCanvas,
    { canvasId: 'c', actions: [{ type: 'move' }] },
    'actions[0].type 只能是 add_node、delete_node 之一',
  ],
  [
    'members in the order of properties',
    editCanvas,
    { dryRun: 'no', actions: 'none', canvasId: 5 },
    'canvasId 应为 string',
  ],
  ['a list for an object', editCanvas, [], '参数 应为 object'],
  ['null for an object', editCanvas, null, '参数 应为 object'],
  ['text for a list', editCanvas, { canvasId: 'c', actions: 'add' }, 'actions 应为 array'],
  [
    'a list in a list',
    { type: 'array', items: { type: 'array', items: { type: 'number' } } },
    [[1], [2, '3']],
    '[1][1] 应为 number',
  ],
  ['a list schema without items', { type: 'array' }, 'not even a list', '参数 的 schema 缺少 items'],
  ['a type the validator does not know', { type: 'integer' }, 1, '参数 不支持的 schema 类型 integer'],
  ['NaN', { type: 'number' }, Number.NaN, '参数 应为 number'],
  ['Infinity', { type: 'number' }, Number.POSITIVE_INFINITY, '参数 应为 number'],
  ['a number as text', { type: 'number' }, '1', '参数 应为 number'],
  ['a boolean as a number', { type: 'boolean' }, 0, '参数 应为 boolean'],
  ['text', { type: 'string' }, 7, '参数 应为 string'],
  ['a boolean member', editCanvas, { canvasId: 'c', actions: [], dryRun: 1 }, 'dryRun 应为 boolean'],
])('%s', (_name, schema, value, want) => {
  expect(validateToolArguments(schema, value)).toBe(want);
});
