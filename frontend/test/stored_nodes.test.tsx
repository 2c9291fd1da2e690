// A stored node may hold any JSON value in any field: each built-in type (and a plugin type
// not installed) opens, is drawn near and far, and goes through what the editor works out for
// every node. Media types here; the others in stored_story_nodes and stored_plain_nodes.
import { cleanup } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { emptyDocument, openDocument } from '../src/canvas/document';
import { NodeType, type CanvasDocument } from '../src/canvas/types';
import { eachFieldOfEachValue, neighbours, openAndDraw } from './stored_node_fixture';

afterEach(cleanup);

eachFieldOfEachValue([NodeType.Image, NodeType.Video, NodeType.Audio, NodeType.Model3D]);

describe('a stored node with odd values where its type is known', () => {
  test('an image node whose metadata is a string, beside a text node, opens with its type defaults', () => {
    const drawable = openAndDraw([
      { id: 'odd', type: 'image', title: '坏图', position: { x: 0, y: 0 }, width: 340, height: 240, metadata: 'oops' },
      ...neighbours(),
    ]);
    expect(drawable.find((n) => n.id === 'odd')?.metadata).toEqual({});
  });

  test.each([
    ['a number', 'image', 5, '图片'],
    ['an object', 'shot', { a: 1 }, '镜头'],
    ['a list, on a type not installed', 'acme-widget', ['x'], '节点'],
    ['null', 'text', null, '文本'],
  ])("a title that is %s on a %s node reads as the type's title", (_what, type, title, want) => {
    const opened = openDocument({
      ...emptyDocument('c'),
      nodes: [{ id: 'a', type, title, position: { x: 0, y: 0 }, width: 1, height: 1, metadata: {} }],
    } as unknown as CanvasDocument).doc;
    expect(opened.nodes[0].title).toBe(want);
  });
});
