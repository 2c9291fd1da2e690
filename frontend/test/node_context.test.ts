import { afterEach, describe, expect, test } from 'vitest';
import { registerNodeTypes, unregisterNodeSource } from '../src/canvas/node_types';
import type { CanvasNode, Connection, NodeMetadata } from '../src/canvas/types';
import {
  buildNodeGenerationContext,
  buildNodeGenerationInputs,
  buildNodeResponseMessages,
  hydrateNodeGenerationContext,
} from '../src/generation/node_context';
import {
  buildMentionReferences,
  collectInputNodes,
  effectiveGenerationParams,
  generationModeOf,
  generationPromptOf,
} from '../src/generation/node_inputs';

function n(id: string, type: string, metadata: NodeMetadata = {}, x = 0, y = 0, title = id): CanvasNode {
  return { id, type, title, position: { x, y }, width: 100, height: 100, metadata };
}
let seq = 0;
const c = (from: string, to: string): Connection => ({ id: `c${++seq}`, fromNodeId: from, toNodeId: to });
const img = (id: string, x = 0, y = 0, extra: NodeMetadata = {}) =>
  n(id, 'image', { content: `https://x/${id}.png`, ...extra }, x, y);
const txt = (id: string, content: string, extra: NodeMetadata = {}) => n(id, 'text', { content, ...extra });
const ids = (list: { id?: string | number; nodeId?: string }[]) => list.map((i) => i.nodeId ?? i.id);

afterEach(() => unregisterNodeSource('test-plugin'));

describe('inputs of a node', () => {
  // One document, many questions: which nodes feed `target` and in what order.
  const cases: [string, CanvasNode[], Connection[], string[]][] = [
    ['no connections, no group: nothing', [n('t', 'image')], [], []],
    ['connection order is input order', [n('t', 'image'), img('a'), img('b')], [c('b', 't'), c('a', 't')], ['b', 'a']],
    [
      'a group gives its resource members by y, then x; itself, empty images and empty texts skipped',
      [
        n('t', 'image', { groupId: 'g' }, 0, 0),
        n('g', 'group'),
        img('low', 0, 50, { groupId: 'g' }),
        img('right', 20, 10, { groupId: 'g' }),
        img('left', 10, 10, { groupId: 'g' }),
        n('empty', 'image', { groupId: 'g' }, 0, 0),
        n('blank', 'text', { groupId: 'g', content: '' }, 0, 0),
      ],
      [c('g', 't')],
      ['left', 'right', 'low'],
    ],
    [
      'a node reached directly and through a group is taken once, at its first place',
      [n('t', 'image'), n('g', 'group'), img('a', 0, 0, { groupId: 'g' }), img('b', 0, 9, { groupId: 'g' })],
      [c('b', 't'), c('g', 't')],
      ['b', 'a'],
    ],
    [
      'feeding a config node takes its other inputs instead of its own upstream',
      [n('t', 'image'), n('cfg', 'config'), img('own'), img('sib')],
      [c('own', 't'), c('t', 'cfg'), c('sib', 'cfg')],
      ['sib'],
    ],
    [
      'feeding a config node through the group works the same',
      [n('t', 'image', { groupId: 'g' }), n('g', 'group'), n('cfg', 'config'), img('sib')],
      [c('g', 'cfg'), c('sib', 'cfg')],
      ['sib'],
    ],
    ['missing from-nodes are skipped', [n('t', 'image'), img('a')], [c('gone', 't'), c('a', 't')], ['a']],
    [
      'a text node with only a prompt is an input',
      [n('t', 'image'), n('p', 'text', { prompt: '提示' })],
      [c('p', 't')],
      ['p'],
    ],
  ];
  test.each(cases)('%s', (_what, nodes, conns, expected) => {
    expect(ids(collectInputNodes('t', nodes, conns))).toEqual(expected);
  });

  test('items: image, video and audio records with defaults; text of texts and prompts of the rest', () => {
    const nodes = [
      n('t', 'image'),
      img('a'),
      n('v', 'video', { content: 'blob:v', naturalWidth: 640, naturalHeight: 360, durationMs: 4000 }),
      n('s', 'audio', { content: 'file:9', mimeType: 'audio/wav' }, 0, 0, ''),
      n('p', 'text', { prompt: '只有提示' }),
    ];
    const items = buildNodeGenerationInputs('t', nodes, [c('a', 't'), c('v', 't'), c('s', 't'), c('p', 't')]);
    expect(items).toEqual([
      {
        nodeId: 'a',
        type: 'image',
        title: 'a',
        image: { id: 'a', name: 'a.png', type: 'image/png', dataUrl: 'https://x/a.png' },
      },
      {
        nodeId: 'v',
        type: 'video',
        title: 'v',
        video: {
          id: 'v',
          name: 'v.mp4',
          type: 'video/mp4',
          url: 'blob:v',
          storageKey: undefined,
          bytes: undefined,
          width: 640,
          height: 360,
          durationMs: 4000,
        },
      },
      {
        nodeId: 's',
        type: 'audio',
        title: '',
        audio: {
          id: 's',
          name: 's.mp3',
          type: 'audio/wav',
          url: 'file:9',
          storageKey: undefined,
          durationMs: undefined,
        },
      },
      { nodeId: 'p', type: 'text', title: 'p', text: '只有提示' },
    ]);
    // the records are sent as written, fields in their order
    const video = items.find((i) => i.type === 'video');
    expect(Object.keys(video?.type === 'video' ? video.video : {})).toEqual([
      'id',
      'name',
      'type',
      'url',
      'storageKey',
      'bytes',
      'width',
      'height',
      'durationMs',
    ]);
  });

  test('a card adds its main image and each distinct extra reference once; an empty card adds nothing', () => {
    const nodes = [
      n('t', 'image'),
      n('hero', 'character', {
        content: 'file:main',
        storageKey: 'file:main',
        refImageKeys: [' file:side ', '', 'HTTPS://x/y.png', 'file:side', 'file:main'],
      }),
      n('bare', 'prop'),
    ];
    const items = buildNodeGenerationInputs('t', nodes, [c('hero', 't'), c('bare', 't'), c('hero', 't')]);
    expect(items.map((i) => (i.type === 'image' ? [i.nodeId, i.image.dataUrl, i.image.storageKey] : null))).toEqual([
      ['hero', 'file:main', 'file:main'],
      ['hero-ref-0', '', 'file:side'],
      ['hero-ref-2', 'HTTPS://x/y.png', undefined],
    ]);
    expect(items.every((i) => i.title === 'hero')).toBe(true);
  });

  test('a plugin node offering an image is an input for its prompt only, and a mention candidate for its picture', () => {
    registerNodeTypes(
      [
        {
          type: 'sketch',
          title: '草图',
          defaultSize: { width: 1, height: 1 },
          defaultMetadata: {},
          resource: (node) =>
            typeof node.metadata.url === 'string' ? { kind: 'image', url: node.metadata.url } : undefined,
        },
      ],
      'test-plugin',
    );
    const nodes = [
      n('t', 'image'),
      n('sk', 'sketch', { url: 'https://x/sk.png', prompt: '线稿' }),
      n('mute', 'sketch'),
    ];
    const conns = [c('sk', 't'), c('mute', 't')];
    expect(buildNodeGenerationInputs('t', nodes, conns)).toEqual([
      { nodeId: 'sk', type: 'text', title: 'sk', text: '线稿' },
    ]);
    expect(buildMentionReferences(nodes[0], nodes, conns).map((r) => [r.label, r.previewUrl])).toEqual([
      ['图片1', 'https://x/sk.png'],
    ]);
  });
});

describe('mention references', () => {
  test('labels count per kind in candidate order; titles fall back to the label', () => {
    const nodes = [n('t', 'image'), img('a'), txt('x', '文字'), img('b', 0, 0, {}), n('v', 'video', { content: 'v' })];
    nodes[3].title = '';
    const refs = buildMentionReferences(nodes[0], nodes, [c('a', 't'), c('x', 't'), c('b', 't'), c('v', 't')]);
    expect(refs.map((r) => [r.nodeId, r.kind, r.label, r.title, r.text])).toEqual([
      ['a', 'image', '图片1', 'a', undefined],
      ['x', 'text', '文本1', 'x', '文字'],
      ['b', 'image', '图片2', '图片2', undefined],
      ['v', 'video', '视频1', 'v', undefined],
    ]);
    expect(refs.every((r) => r.active && r.id === r.nodeId)).toBe(true);
  });

  test.each([
    [
      'the other members of its group when nothing feeds it',
      [n('t', 'image', { groupId: 'g' }), img('m', 0, 0, { groupId: 'g' })],
      ['m'],
    ],
    ['itself when it is a resource and nothing else offers', [img('t')], ['t']],
    ['nothing for an empty lone node', [n('t', 'image')], []],
  ])('candidates: %s', (_what, nodes, expected) => {
    expect(ids(buildMentionReferences(nodes[0], nodes, []))).toEqual(expected);
  });
});

describe('generation context', () => {
  const nodes = [
    n('t', 'image', { generation: { prompt: '' } }),
    img('a'),
    img('b'),
    txt('x', '第一段'),
    txt('y', '第二段'),
    n('v', 'video', { content: 'blob:v' }),
  ];
  const conns = [c('a', 't'), c('x', 't'), c('b', 't'), c('y', 't'), c('v', 't')];

  test('without mention mode the texts follow the prompt after a blank line and all media pass', () => {
    const plain = nodes.map((x) => (x.id === 't' ? n('t', 'image') : x));
    const ctx = buildNodeGenerationContext('t', plain, conns, '画一只猫 @[node:a]');
    expect(ctx.prompt).toBe('画一只猫 @[node:a]\n\n第一段\n\n第二段');
    expect(ids(ctx.referenceImages)).toEqual(['a', 'b']);
    expect([ctx.textCount, ctx.imageCount, ctx.videoCount, ctx.audioCount]).toEqual([2, 2, 1, 0]);
  });

  test('a lone node: the prompt unchanged, every count 0', () => {
    const ctx = buildNodeGenerationContext('solo', [n('solo', 'image')], [], '一只猫');
    expect(ctx).toEqual({
      prompt: '一只猫',
      referenceImages: [],
      referenceVideos: [],
      referenceAudios: [],
      textCount: 0,
      imageCount: 0,
      videoCount: 0,
      audioCount: 0,
    });
  });

  test.each([
    [
      'image then text: labels by first mention, the text block appended, only mentioned images',
      '把 @[node:b] 改成 @[node:y] 的样子',
      '把 图片1 改成 【文本1】 的样子\n\n【文本1】\n第二段',
      ['b'],
      1,
    ],
    [
      'a repeated mention reuses its label and adds nothing',
      '@[node:x]与@[node:x] ',
      '【文本1】与【文本1】\n\n【文本1】\n第一段',
      ['a', 'b'],
      1,
    ],
    [
      'a mention of a node that is no input disappears; untrimmed without blocks',
      ' 看 @[node:gone] 和 @[node:a] ',
      ' 看  和 图片1 ',
      ['a'],
      0,
    ],
  ])('mentions: %s', (_what, prompt, expected, images, textCount) => {
    const ctx = buildNodeGenerationContext('t', nodes, conns, prompt);
    expect(ctx.prompt).toBe(expected);
    expect(ids(ctx.referenceImages)).toEqual(images);
    expect(ctx.textCount).toBe(textCount);
    expect(ids(ctx.referenceVideos)).toEqual(['v']);
  });

  test('a config node with composer content and no token: prompt unchanged, no text appended, all media, textCount 0', () => {
    const cfg = n('cfg', 'config', { composerContent: '写点什么' });
    const list = [cfg, img('a'), txt('x', '文字')];
    const ctx = buildNodeGenerationContext('cfg', list, [c('a', 'cfg'), c('x', 'cfg')], '写点什么');
    expect([ctx.prompt, ctx.textCount, ctx.imageCount]).toEqual(['写点什么', 0, 1]);
  });

  test('response messages: plain text without images, text then image parts with them', () => {
    const ctx = buildNodeGenerationContext('t', nodes, conns, '@[node:a]');
    expect(buildNodeResponseMessages({ ...ctx, referenceImages: [] })).toEqual([{ role: 'user', content: '图片1' }]);
    expect(buildNodeResponseMessages(ctx)).toEqual([
      {
        role: 'user',
        content: [
          { type: 'text', text: '图片1' },
          { type: 'image_url', image_url: { url: 'https://x/a.png' } },
        ],
      },
    ]);
  });

  test('hydrating keeps data URLs and leaves videos alone', async () => {
    const ctx = buildNodeGenerationContext(
      't',
      [
        n('t', 'image'),
        img('d', 0, 0, { content: 'data:image/png;base64,AA' }),
        n('v', 'video', { content: 'blob:v' }),
      ],
      [c('d', 't'), c('v', 't')],
      'p',
    );
    const out = await hydrateNodeGenerationContext(ctx);
    expect(out.referenceImages[0].dataUrl).toBe('data:image/png;base64,AA');
    expect(out.referenceVideos).toBe(ctx.referenceVideos);
  });
});

describe('modes and parameters', () => {
  test.each([
    ['video', {}, 'video'],
    ['text', { generationMode: 'image' }, 'text'],
    ['config', { generationMode: 'audio' }, 'audio'],
    ['config', {}, 'image'],
    ['shot', { generationMode: 'bogus' }, 'image'],
  ] as const)('%s with %o generates %s', (type, metadata, mode) => {
    expect(generationModeOf(n('x', type, metadata as NodeMetadata))).toBe(mode);
  });

  test.each([
    [
      'the table without canvas defaults',
      'image',
      undefined,
      {},
      { mode: 'image', size: '1:1', quality: 'auto', background: '', count: 1 },
    ],
    [
      'a video without a size in the canvas defaults gets 16:9',
      'video',
      { video: { seconds: '8' } },
      {},
      { seconds: '8', size: '16:9', mode: 'video' },
    ],
    [
      'a mode missing from the canvas defaults falls back to the table',
      'audio',
      { image: {} },
      {},
      { mode: 'audio', audioVoice: 'alloy', audioFormat: 'mp3', audioSpeed: '1' },
    ],
    [
      'an override always wins',
      'image',
      { image: { size: '4:3', count: 2 } },
      { size: '9:16' },
      { size: '9:16', count: 2, mode: 'image' },
    ],
  ] as const)('effective parameters: %s', (_what, type, defaults, override, expected) => {
    const node = n('x', type, { generation: { prompt: '', paramsOverride: { ...override } } });
    expect(effectiveGenerationParams(node, { generationDefaults: defaults })).toEqual(expected);
  });

  test.each([
    [{ generation: { prompt: '规格' }, prompt: '旧' }, '规格'],
    [{ generation: {}, prompt: '旧' }, '旧'],
    [{}, ''],
  ])('generation prompt of %o is %s', (metadata, expected) => {
    expect(generationPromptOf(n('x', 'image', metadata))).toBe(expected);
  });
});
