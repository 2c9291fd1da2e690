import { describe, expect, test } from 'vitest';
import { drawnPictureUrl, pictureStep, zoomBand } from '../src/storage/drawn_size';

describe('the width a picture is fetched at', () => {
  test.each([
    // drawn CSS width, pixel ratio, step
    [160, 1, 256],
    [160, 2, 512],
    [128, 1, 128],
    [128.5, 1, 256],
    [1, 1, 128],
    [0, 1, 128],
    [64, 1.5, 128],
    [300, 1.25, 512],
    [1024, 2, 2048],
    [1025, 2, null],
    [2048, 1, 2048],
    [2049, 1, null],
    [160, 0, 256], // an unknown ratio counts as 1
    [160, Number.NaN, 256],
    [Number.POSITIVE_INFINITY, 1, null],
  ])('%s px at ratio %s: %s', (drawn, ratio, step) => {
    expect(pictureStep(drawn, ratio)).toBe(step);
  });

  const raw = 'http://127.0.0.1:5000/api/files/abc-1/raw';
  test.each([
    [raw, 160, 1, `${raw}?w=256`],
    [raw, 900, 2, `${raw}?w=2048`],
    [raw, 1100, 2, raw], // drawn wider than every step: the full file
    [`${raw}?w=512`, 160, 1, `${raw}?w=512`], // already bounded
    ['http://127.0.0.1:5000/api/files/abc-1/poster', 160, 1, 'http://127.0.0.1:5000/api/files/abc-1/poster'],
    ['data:image/png;base64,AAAA', 160, 1, 'data:image/png;base64,AAAA'],
    ['blob:http://127.0.0.1/x', 160, 1, 'blob:http://127.0.0.1/x'],
    ['', 160, 1, ''],
  ])('%s drawn %s px at ratio %s', (url, drawn, ratio, want) => {
    expect(drawnPictureUrl(url, drawn, ratio)).toBe(want);
  });

  test.each([
    [1, 1],
    [0.5, 0.5],
    [0.6, Math.SQRT1_2],
    [0.71, 1],
    [1.2, Math.SQRT2],
    [5, 4 * Math.SQRT2],
    [0.05, 0.0625],
    [0, 1],
    [Number.NaN, 1],
  ])('zoom %s is fetched for %s', (k, band) => {
    expect(zoomBand(k)).toBeCloseTo(band, 9);
    // never below the zoom, so a picture is never fetched smaller than it is drawn
    if (k > 0) expect(zoomBand(k)).toBeGreaterThanOrEqual(k * (1 - 1e-9));
  });
});
