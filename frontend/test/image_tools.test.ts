import { describe, expect, test } from 'vitest';
import '../src/canvas';
import type { CanvasNode } from '../src/canvas/types';
import {
  addLine,
  cropBox,
  cropReadout,
  defaultUpscaleTarget,
  dragLine,
  modeRatio,
  outputSize,
  refitCrop,
  resizeCrop,
  splitBoxes,
  upscaleRefusal,
  upscaleSteps,
  UPSCALE_AT_4K,
  UPSCALE_AT_TARGET,
  wholeCount,
  type CropRect,
  type Handle,
} from '../src/image_tools/raster_rules';
import { brushFromDrag, maskPixels, toImagePixel } from '../src/image_tools/mask_rules';
import { DEFAULT_ANGLE, previewScale, previewTransform } from '../src/image_tools/angle_rules';
import { infoRows, nodeJsonText } from '../src/image_tools/NodeInfoDialog';
import {
  applicableButtons,
  QUICK_TOOLS_KEY,
  readPreference,
  shownButtons,
  toolbarAnchor,
} from '../src/editor/toolbar/toolbar_rules';
import { toggledFreeResize } from '../src/editor/toolbar/NodeTools';
import { MemoryStorage } from '../src/host/browser_storage';

const close = (a: CropRect, b: CropRect) => {
  for (const k of ['x', 'y', 'width', 'height'] as const) expect(a[k]).toBeCloseTo(b[k], 6);
};

describe('crop geometry', () => {
  test.each([
    [
      'rectangle',
      1000,
      800,
      { x: 0.1, y: 0.25, width: 0.333, height: 0.5 },
      { sx: 100, sy: 200, width: 333, height: 400 },
    ],
    [
      'fractions round outwards',
      400,
      400,
      { x: 0.12, y: 0.12, width: 0.76, height: 0.4275 },
      { sx: 48, sy: 48, width: 304, height: 171 },
    ],
    [
      'float noise keeps whole pixels',
      400,
      400,
      { x: 0.12, y: 0.5 - (0.76 * 9) / 16 / 2, width: 0.76, height: (0.76 * 9) / 16 },
      { sx: 48, sy: 114, width: 304, height: 171 },
    ],
    [
      'a box of fractional size: the height the read-out shows',
      400,
      400,
      { x: 0.12, y: 0.2862, width: 0.76, height: 171.0000004 / 400 },
      { sx: 48, sy: 114, width: 304, height: 171 },
    ],
    [
      'stays inside the picture',
      400,
      400,
      { x: 0.5, y: 0.5, width: 0.5000004, height: 0.5 },
      { sx: 200, sy: 200, width: 200, height: 200 },
    ],
    ['centred square of a wide image', 1000, 600, null, { sx: 200, sy: 0, width: 600, height: 600 }],
    ['centred square of a tall odd image', 301, 500, null, { sx: 0, sy: 99, width: 301, height: 301 }],
  ])('%s', (_name, w, h, rect, want) => {
    expect(cropBox(w, h, rect)).toEqual(want);
  });

  test('16:9 on a square image keeps the width and centres the new height', () => {
    const r = refitCrop({ x: 0.12, y: 0.12, width: 0.76, height: 0.76 }, 16 / 9);
    close(r, { x: 0.12, y: 0.5 - 0.4275 / 2, width: 0.76, height: 0.4275 });
  });

  test('9:16 on a square image is limited by the height', () => {
    const r = refitCrop({ x: 0.12, y: 0.12, width: 0.76, height: 0.76 }, 9 / 16);
    close(r, { x: 0.5 - 0.4275 / 2, y: 0.12, width: 0.4275, height: 0.76 });
  });

  test.each<[string, Handle, number, number, number | null, CropRect]>([
    [
      'west handle beyond the east edge leaves the minimum',
      'w',
      0.9,
      0,
      null,
      { x: 0.82, y: 0.12, width: 0.06, height: 0.76 },
    ],
    [
      'east handle far past the border gives the full width',
      'e',
      0.5,
      0,
      null,
      { x: 0, y: 0.12, width: 1, height: 0.76 },
    ],
    ['north handle moves the top only', 'n', 0.1, 0.2, null, { x: 0.12, y: 0.32, width: 0.76, height: 0.56 }],
    [
      'side handle with a ratio sets the height from the width',
      'e',
      -0.36,
      0,
      1,
      { x: 0.12, y: 0.12, width: 0.4, height: 0.4 },
    ],
    [
      'corner with a wider vertical move follows the height',
      'se',
      0.01,
      -0.36,
      2,
      { x: 0.12, y: 0.12, width: 0.8, height: 0.4 },
    ],
    ['west with a ratio keeps the right edge', 'w', 0.36, 0, 1, { x: 0.48, y: 0.12, width: 0.4, height: 0.4 }],
  ])('%s', (_name, handle, dx, dy, q, want) => {
    close(resizeCrop({ x: 0.12, y: 0.12, width: 0.76, height: 0.76 }, handle, dx, dy, q), want);
  });

  test('a ratio never leaves the rectangle outside the picture or below the minimum', () => {
    const r = resizeCrop({ x: 0.5, y: 0.5, width: 0.4, height: 0.4 }, 'se', 2, 2, 1);
    expect(r.width).toBeLessThanOrEqual(1);
    expect(r.x + r.width).toBeLessThanOrEqual(1 + 1e-9);
    expect(r.y + r.height).toBeLessThanOrEqual(1 + 1e-9);
    const tiny = resizeCrop({ x: 0.5, y: 0.5, width: 0.4, height: 0.4 }, 'se', -1, -1, 2);
    expect(Math.min(tiny.width, tiny.height)).toBeCloseTo(0.06, 6);
  });

  test('modes give their ratio; unknown size and free give none', () => {
    expect(modeRatio('16:9', { width: 10, height: 10 }, null)).toBeCloseTo(16 / 9);
    expect(modeRatio('original', { width: 300, height: 200 }, null)).toBe(1.5);
    expect(modeRatio('fixed', { width: 1, height: 1 }, 0.7)).toBe(0.7);
    expect(modeRatio('1:1', null, null)).toBeNull();
    expect(modeRatio('free', { width: 1, height: 1 }, 2)).toBeNull();
  });

  test('read-outs reduce the ratio', () => {
    expect(cropReadout({ x: 0, y: 0, width: 0.76, height: 0.4275 }, { width: 400, height: 400 })).toEqual({
      width: 304,
      height: 171,
      ratio: '16:9',
    });
  });
});

describe('split geometry', () => {
  test('lines at 0.333 and 0.5 on a 1000 square give one row of 333, 167 and 500', () => {
    const pieces = splitBoxes(1000, 1000, { rows: 1, columns: 3, horizontalLines: [], verticalLines: [0.5, 0.333] });
    expect(pieces.map((p) => [p.row, p.column, p.sx, p.width, p.height])).toEqual([
      [0, 0, 0, 333, 1000],
      [0, 1, 333, 167, 1000],
      [0, 2, 500, 500, 1000],
    ]);
  });

  test('even split without lines, pieces in row order', () => {
    const pieces = splitBoxes(401, 300, { rows: 2, columns: 2, horizontalLines: [], verticalLines: [] });
    expect(pieces.map((p) => [p.row, p.column, p.sx, p.sy, p.width, p.height])).toEqual([
      [0, 0, 0, 0, 200, 150],
      [0, 1, 200, 0, 201, 150],
      [1, 0, 0, 150, 200, 150],
      [1, 1, 200, 150, 201, 150],
    ]);
  });

  test('lines on the border or repeated make no empty piece', () => {
    const pieces = splitBoxes(100, 100, { rows: 1, columns: 4, horizontalLines: [], verticalLines: [0, 0.5, 0.5, 1] });
    expect(pieces.map((p) => p.width)).toEqual([50, 50]);
  });

  test.each([
    [[], 0.5, [0.5]],
    [[0.5], 0.25, [0.25, 0.5]],
    [[0.2, 0.9], 0.55, [0.2, 0.55, 0.9]],
  ])('a new line halves the first widest gap of %j', (lines, added, want) => {
    const r = addLine(lines);
    expect(r.added).toBeCloseTo(added);
    expect(r.lines).toEqual(want.map((v) => expect.closeTo(v, 9) as unknown as number));
  });

  test('a dragged line stays 0.01 from its neighbours and the borders', () => {
    expect(dragLine([0.3, 0.6], 0, 0.9)).toEqual([expect.closeTo(0.59, 9), 0.6]);
    expect(dragLine([0.3, 0.6], 0, -1)).toEqual([0.01, 0.6]);
    expect(dragLine([0.3, 0.6], 1, 2)).toEqual([0.3, 0.99]);
  });

  test.each([
    ['3', 3],
    ['x', 1],
    [0, 1],
    [99, 12],
    [2.7, 2],
  ])('count %j reads as %i', (v, want) => expect(wholeCount(v)).toBe(want));
});

describe('upscale', () => {
  test.each([
    [1000, 500, 4096, { width: 4096, height: 2048 }],
    [3000, 2000, 4096, { width: 4096, height: 2731 }],
    [500, 1000, 9000, { width: 2048, height: 4096 }],
    [0, 0, 1024, { width: 1, height: 1 }],
  ])('output of %i x %i to %i', (w, h, t, want) => expect(outputSize(w, h, t)).toEqual(want));

  test('"high" doubles while both doubled sides stay below the target, then draws the target', () => {
    expect(upscaleSteps(1000, 500, { targetLongEdge: 4096, algorithm: 'high' })).toEqual([
      { width: 2000, height: 1000, smoothing: 'high' },
      { width: 4000, height: 2000, smoothing: 'high' },
      { width: 4096, height: 2048, smoothing: 'high' },
    ]);
    expect(upscaleSteps(3000, 2000, { targetLongEdge: 4096, algorithm: 'high' })).toEqual([
      { width: 4096, height: 2731, smoothing: 'high' },
    ]);
  });

  test.each([
    ['nearest', 'off'],
    ['bilinear', 'medium'],
  ] as const)('%s draws once', (algorithm, smoothing) => {
    expect(upscaleSteps(100, 100, { targetLongEdge: 1024, algorithm })).toEqual([
      { width: 1024, height: 1024, smoothing },
    ]);
  });

  test.each([
    [1000, 800, 1024, 1024, null],
    [2048, 1000, 4096, 4096, null],
    [2048, 1000, 4096, 2048, UPSCALE_AT_TARGET],
    [4096, 100, 4096, 4096, UPSCALE_AT_4K],
    [5000, 5000, 4096, 4096, UPSCALE_AT_4K],
  ])('%i x %i: default %i, refusal at %i', (w, h, def, target, refusal) => {
    expect(defaultUpscaleTarget(w, h)).toBe(def);
    expect(upscaleRefusal(w, h, target)).toBe(refusal);
  });
});

describe('mask', () => {
  test('painted pixels become transparent, the rest opaque white', () => {
    const layer = new Uint8ClampedArray([0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 255]);
    expect([...maskPixels(layer)]).toEqual([255, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 0]);
  });

  test('pointer to image pixels and the Alt-drag brush', () => {
    expect(
      toImagePixel({ x: 150, y: 75 }, { left: 100, top: 50, width: 200, height: 100 }, { width: 1000, height: 500 }),
    ).toEqual({
      x: 250,
      y: 125,
    });
    expect(brushFromDrag(100, 13)).toBe(114);
    expect(brushFromDrag(100, -500)).toBe(8);
    expect(brushFromDrag(100, 500)).toBe(160);
  });
});

const node = (type: string, metadata: Record<string, unknown> = {}, extra: Partial<CanvasNode> = {}): CanvasNode => ({
  id: `${type}-1`,
  type,
  title: '',
  position: { x: 10, y: 20 },
  width: 200,
  height: 100,
  metadata,
  ...extra,
});

describe('multi-angle preview', () => {
  test.each([
    // distance 4.8, standard lens: 1.08 - 0.168
    [DEFAULT_ANGLE, 0.912],
    [{ ...DEFAULT_ANGLE, cameraDistance: 1, wideAngle: true }, 0.965],
    [{ ...DEFAULT_ANGLE, cameraDistance: 10 }, 0.73],
    [{ ...DEFAULT_ANGLE, cameraDistance: 10, wideAngle: true }, 0.72],
    [{ ...DEFAULT_ANGLE, cameraDistance: 0 }, 1.08],
  ])('scale of %j', (a, want) => expect(previewScale(a)).toBeCloseTo(want, 6));

  test('turns against the horizontal angle and with the pitch', () => {
    const t = previewTransform({ horizontalAngle: 60, pitchAngle: -40, cameraDistance: 4, wideAngle: false });
    expect(t).toBe('perspective(520px) rotateY(-27deg) rotateX(-14deg) scale(0.94)');
  });
});

describe('node toolbar', () => {
  test('position: centred above, 14 px over the title above the node', () => {
    expect(toolbarAnchor(node('image'), { x: 5, y: 7, k: 2 })).toEqual({ x: 5 + 110 * 2, y: 7 + (20 - 28) * 2 - 14 });
  });

  test.each([
    ['text', {}, ['info', 'delete', 'saveAsset', 'edit', 'editText', 'generate', 'decreaseFont', 'increaseFont']],
    ['image', {}, ['info', 'delete', 'generate', 'uploadImage', 'importResource']],
    ['image', { autoPlaceholder: true, status: 'error' }, ['info', 'delete', 'retry', 'uploadImage', 'importResource']],
    [
      'video',
      { content: 'v' },
      ['info', 'delete', 'saveAsset', 'download', 'edit', 'tailFrameNextShot', 'uploadVideo', 'importResource'],
    ],
    ['audio', { content: 'a' }, ['info', 'delete', 'download', 'uploadAudio']],
    ['config', {}, ['info', 'delete', 'config']],
  ])('%s %j offers its buttons in order', (type, metadata, ids) => {
    expect(shownButtons(node(type, metadata), readPreference(new MemoryStorage())).map((b) => b.id)).toEqual(ids);
  });

  test('download and upload tooltips follow the media kind', () => {
    const tip = (n: CanvasNode, id: string) => applicableButtons(n).find((b) => b.id === id)?.tooltip;
    expect(tip(node('audio', { content: 'a' }), 'download')).toBe('下载音频');
    expect(tip(node('video', {}), 'uploadVideo')).toBe('上传视频');
    expect(tip(node('video', { content: 'v' }), 'uploadVideo')).toBe('替换视频');
  });

  test('an image with content shows the default quick tools, then more', () => {
    const ids = shownButtons(node('image', { content: 'x', status: 'error' }), readPreference(new MemoryStorage())).map(
      (b) => b.id,
    );
    expect(ids).toEqual([
      'info',
      'delete',
      'saveAsset',
      'download',
      'edit',
      'copyPrompt',
      'reversePrompt',
      'replace',
      'maskEdit',
      'crop',
      'split',
      'upscale',
      'view',
      'more',
    ]);
  });

  test('stored ids keep the fixed order; unknown ids and retry never show', () => {
    const s = new MemoryStorage();
    s.setItem(QUICK_TOOLS_KEY, JSON.stringify({ ids: ['view', 'crop', 'retry', 'nope'], showLabels: false }));
    const pref = readPreference(s);
    expect(pref.showLabels).toBe(false);
    const ids = shownButtons(node('image', { content: 'x', status: 'error' }), pref).map((b) => b.id);
    expect(ids).toEqual(['crop', 'view', 'more']);
  });

  test('a bare stored list reads as ids with labels; unreadable JSON removes the key', () => {
    const s = new MemoryStorage();
    s.setItem(QUICK_TOOLS_KEY, '["split"]');
    expect(readPreference(s)).toEqual({ ids: ['split'], showLabels: true });
    s.setItem(QUICK_TOOLS_KEY, '{nope');
    expect(readPreference(s).ids).toContain('crop');
    expect(s.getItem(QUICK_TOOLS_KEY)).toBeNull();
  });

  test('the resize tool names the state it switches to and turning free off restores the ratio', () => {
    const free = node(
      'image',
      { content: 'x', freeResize: true, naturalWidth: 400, naturalHeight: 200 },
      { height: 300 },
    );
    const b = applicableButtons(free).find((x) => x.id === 'resize');
    expect(b).toMatchObject({ label: '自由比例', tooltip: '切换为等比缩放', active: true });
    const locked = toggledFreeResize(free);
    expect(locked.metadata.freeResize).toBe(false);
    expect(locked.height).toBe(100);
    expect(locked.position.y).toBe(20 + 100);
  });
});

describe('node information', () => {
  test('the JSON view never shows inline picture data', () => {
    const n = node('image', { content: 'data:image/png;base64,AAAA', prompt: 'p' });
    const text = nodeJsonText(n);
    expect(text).toContain('"content": "[base64 image]"');
    expect(text).not.toContain('AAAA');
    expect(text).toContain('\n  "id"');
  });

  test('rows name the node and show batch and byte size', () => {
    const n = node('image', { content: 'data:image/png;base64,AAAAAA==', batchChildIds: ['a', 'b'] }, { width: 10.4 });
    const rows = Object.fromEntries(infoRows(n));
    expect(rows).toMatchObject({
      名称: '未命名节点',
      类型: '图片',
      尺寸: '10 x 100',
      状态: 'idle',
      图片组: '2 张',
      图片大小: '4 B',
    });
  });
});
