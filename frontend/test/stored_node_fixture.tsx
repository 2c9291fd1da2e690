// Stored nodes holding any JSON value in any field: each field of a node and of its metadata set
// to each kind of JSON value on a node of a given type, opened, drawn near and far and put
// through what the editor works out for every node. The types are spread over several test
// files so that they run side by side.
import { cleanup, render, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import '../src/canvas';
import { emptyDocument, isDrawableNode, nodeBox, openDocument } from '../src/canvas/document';
import { NodeLayer } from '../src/canvas/nodes';
import type { CanvasNode } from '../src/canvas/types';
import { drawnNodes, fitView, hiddenBatchChildren } from '../src/editor/geometry';
import { useSentImageSizes } from '../src/editor/sent_sizes';
import { setBackendBase } from '../src/host/backend_base';
import { viewHandlers } from './node_view_fixture';

setBackendBase('http://127.0.0.1:18555');

const JSON_VALUES: Array<[string, unknown]> = [
  ['null', null],
  ['a boolean', true],
  ['a number', 3],
  ['a string', 'x'],
  ['an array', ['x', 1, { a: 1 }]],
  ['an object', { x: 1, content: 'y' }],
];

const NODE_FIELDS = ['id', 'type', 'title', 'position', 'width', 'height', 'metadata'];
const METADATA_FIELDS = [
  'status',
  'errorDetails',
  'runState',
  'content',
  'storageKey',
  'mimeType',
  'bytes',
  'naturalWidth',
  'naturalHeight',
  'durationMs',
  'freeResize',
  'fontSize',
  'prompt',
  'generation',
  'composerContent',
  'generationMode',
  'model',
  'size',
  'quality',
  'background',
  'count',
  'seconds',
  'vscene',
  'vquality',
  'generateAudio',
  'watermark',
  'audioVoice',
  'audioFormat',
  'audioSpeed',
  'audioInstructions',
  'reasoningEffort',
  'seed',
  'seedLocked',
  'negativePrompt',
  'generationType',
  'references',
  'isBatchRoot',
  'batchChildIds',
  'batchRootId',
  'primaryImageId',
  'imageBatchExpanded',
  'batchUsesReferenceImages',
  'groupId',
  'autoPlaceholder',
  'inputFingerprint',
  'workflowParam',
  'workflowOutput',
  'videoFunction',
  'mergeOrder',
  'tailframeSourceNodeId',
  'sourceNodeId',
  'refImageKeys',
  'refGenTarget',
  'shotNumber',
  'shotType',
  'shotScene',
  'shotDuration',
  'shotDialogue',
  'shotSubtitle',
  'shotCharacters',
  'shotSceneName',
  'characterName',
  'characterDesc',
  'characterAge',
  'sceneName',
  'sceneDesc',
  'propName',
  'propDesc',
  'model3dTaskId',
  'model3dFormat',
  'interactive',
];

// Each field is tried on an empty node, on one with its medium, and on a batch root, so that the
// views that show only with content are drawn too.
const BASES: Array<[string, Record<string, unknown>]> = [
  ['empty', { status: 'idle' }],
  ['with its medium', { status: 'success', content: 'file:abc', storageKey: 'file:abc', naturalWidth: 800 }],
  ['a batch root', { status: 'success', content: 'file:abc', isBatchRoot: true, batchChildIds: ['m'] }],
];

function stored(type: string, base: Record<string, unknown>, field: string, value: unknown, i: number) {
  const node: Record<string, unknown> = {
    id: `n${i}`,
    type,
    title: '节点',
    position: { x: i * 10, y: 0 },
    width: 340,
    height: 240,
    metadata: { ...base },
  };
  if (NODE_FIELDS.includes(field)) node[field] = value;
  else (node.metadata as Record<string, unknown>)[field] = value;
  return node;
}

// Beside each odd node: a text node that must still be drawn, and a batch child of the root.
export const neighbours = (): Record<string, unknown>[] => [
  {
    id: 'plain',
    type: 'text',
    title: '普通',
    position: { x: 0, y: 400 },
    width: 300,
    height: 200,
    metadata: { content: '还在' },
  },
  {
    id: 'm',
    type: 'image',
    title: '子图',
    position: { x: 0, y: 800 },
    width: 300,
    height: 200,
    metadata: { batchRootId: `n${2 * JSON_VALUES.length}` },
  },
];

export function openAndDraw(raw: Record<string, unknown>[]) {
  const doc = openDocument({ ...emptyDocument('c'), nodes: raw as unknown as CanvasNode[] }).doc;
  const drawable = doc.nodes.filter(isDrawableNode);
  const hidden = hiddenBatchChildren(drawable);
  const view = { x: 0, y: 0, k: 1 };
  const size = { width: 4000, height: 3000 };
  const drawn = drawnNodes(drawable, view, size, hidden);
  fitView(drawable, size, hidden);
  for (const n of drawable) nodeBox(n);
  renderHook(() => useSentImageSizes(drawable, undefined));
  for (const far of [false, true]) {
    const v = render(
      <NodeLayer
        nodes={drawn}
        all={drawable}
        selection={new Set(drawable.map((n) => n.id))}
        handlers={viewHandlers()}
        far={far}
        showImageInfo
      />,
    );
    expect(v.container.querySelector('[data-node-id="plain"]')).not.toBeNull();
    v.unmount();
  }
  return drawable;
}

// Registers, for each type, one test per field that sets it to each kind of JSON value.
export function eachFieldOfEachValue(types: readonly string[]) {
  describe('a stored node with any JSON value in any field', () => {
    afterEach(cleanup);
    const cases = types.flatMap((type) => [...NODE_FIELDS, ...METADATA_FIELDS].map((field) => [type, field] as const));
    test.each(cases)('%s with %s of each kind opens and is drawn', (type, field) => {
      const raw = BASES.flatMap(([, base], b) =>
        JSON_VALUES.map(([, value], i) => stored(type, base, field, value, b * JSON_VALUES.length + i)),
      );
      openAndDraw([...raw, ...neighbours()]);
    });
  });
}
