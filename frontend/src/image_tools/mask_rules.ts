// The masked edit's pure parts: pointer to image pixels, the brush size, strokes and the mask.

export interface Stroke {
  mode: 'paint' | 'erase';
  size: number;
  points: { x: number; y: number }[];
}

export const BRUSH_MIN = 8;
export const BRUSH_MAX = 160;
export const BRUSH_DEFAULT = 100;

// A client point in the pixels of a layer drawn at `box` on screen.
export function toImagePixel(
  client: { x: number; y: number },
  box: { left: number; top: number; width: number; height: number },
  pixels: { width: number; height: number },
): { x: number; y: number } {
  return {
    x: ((client.x - box.left) / Math.max(1, box.width)) * pixels.width,
    y: ((client.y - box.top) / Math.max(1, box.height)) * pixels.height,
  };
}

// An Alt-drag's brush: even, within the slider's range.
export function brushFromDrag(start: number, dx: number): number {
  const even = Math.round((start + dx) / 2) * 2;
  return Math.min(BRUSH_MAX, Math.max(BRUSH_MIN, even));
}

// The edit mask from the painted layer's pixels: opaque white where nothing was painted, fully
// transparent wherever the layer has any opacity.
export function maskPixels(layer: Uint8ClampedArray): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(layer.length);
  for (let i = 0; i < layer.length; i += 4) {
    const painted = layer[i + 3] > 0;
    out[i] = out[i + 1] = out[i + 2] = 255;
    out[i + 3] = painted ? 0 : 255;
  }
  return out;
}

export function anyPainted(layer: Uint8ClampedArray): boolean {
  for (let i = 3; i < layer.length; i += 4) if (layer[i] > 0) return true;
  return false;
}
