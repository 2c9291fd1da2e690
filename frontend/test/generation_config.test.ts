import { describe, expect, test } from 'vitest';
import { buildImageGenerationRecord, generationReferenceUrls, referenceKey } from '../src/canvas/generation_helpers';
import { buildGenerationConfig } from '../src/generation/node_settings';
import type { CanvasNode, NodeMetadata } from '../src/canvas/types';
import { defaultConfig } from '../src/generation/model_config';

function node(metadata: NodeMetadata): CanvasNode {
  return { id: 'n', type: 'image', title: 'n', position: { x: 0, y: 0 }, width: 1, height: 1, metadata };
}

describe('buildGenerationConfig', () => {
  const config = {
    ...defaultConfig(),
    quality: 'medium',
    background: 'opaque',
    size: '',
    count: '2',
    canvasImageCountV2: '4',
    seed: 7,
  } as ReturnType<typeof defaultConfig>;
  test.each([
    ['node value wins', { quality: 'high' }, 'image', 'quality', 'high'],
    ['an empty node value falls to the configuration', { quality: '' }, 'image', 'quality', 'medium'],
    ['an empty configuration value falls to the built-in default', {}, 'image', 'size', '1:1'],
    ['an empty background of the node counts', { background: '' }, 'image', 'background', ''],
    ['seed 0 of the node counts', { seed: 0 }, 'image', 'seed', 0],
    ['seed from the configuration', {}, 'image', 'seed', 7],
    ['seconds become videoSeconds', { seconds: '10' }, 'video', 'videoSeconds', '10'],
    ['generateAudio false is not empty', { generateAudio: 'false' }, 'video', 'videoGenerateAudio', 'false'],
    ['count of the node as text', { count: 3 }, 'image', 'count', '3'],
    ['image count of the canvas for images', {}, 'image', 'count', '4'],
    ['plain count for other modes', {}, 'video', 'count', '2'],
    [
      'a known model of the right kind is kept',
      { model: 'default::gpt-image-2' },
      'image',
      'model',
      'default::gpt-image-2',
    ],
    [
      'a model of another kind gives the mode default',
      { model: 'default::gpt-image-2' },
      'video',
      'model',
      'default::grok-imagine-video',
    ],
    ['an unknown model gives the mode default', { model: 'x::y' }, 'text', 'model', 'default::gpt-5.5'],
  ] as const)('%s', (_name, meta, mode, key, want) => {
    const out = buildGenerationConfig(config, node(meta), mode) as unknown as Record<string, unknown>;
    expect(out[key]).toEqual(want);
  });

  test('overrides replace the node as source', () => {
    const out = buildGenerationConfig(config, node({ quality: 'high' }), 'image', { quality: 'low' });
    expect(out.quality).toBe('low');
  });
});

describe('reference keys', () => {
  test.each([
    [{ storageKey: 'file:1', url: 'u' }, 'file:1'],
    [{ url: 'u', dataUrl: 'd' }, 'u'],
    [{ dataUrl: 'data:image/png;base64,AA' }, ''],
    [{ dataUrl: 'blob:x' }, 'blob:x'],
  ])('%o gives %o', (ref, want) => {
    expect(referenceKey(ref)).toBe(want);
  });

  test('records and reference lists keep only keys that exist', () => {
    const refs = [{ storageKey: 'file:1' }, { dataUrl: 'data:image/png;base64,AA' }];
    expect(
      buildImageGenerationRecord('edit', { model: 'm', size: '1:1', quality: 'q', background: '' }, 2, refs),
    ).toEqual({
      generationType: 'edit',
      model: 'm',
      size: '1:1',
      quality: 'q',
      count: 2,
      references: ['file:1'],
    });
    expect(
      generationReferenceUrls({
        referenceImages: refs,
        referenceVideos: [{ url: 'v' }, {}],
        referenceAudios: [{ storageKey: 'file:a' }],
      }),
    ).toEqual(['file:1', 'v', 'file:a']);
  });
});
