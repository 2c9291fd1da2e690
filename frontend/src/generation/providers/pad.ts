// Reference images for platform video models: too narrow or too wide ones get white margins,
// as those models refuse extreme shapes.

const MIN_RATIO = 0.42;
const MAX_RATIO = 2.45;

// The padded canvas and where the image sits on it; nothing when the image may go as it is.
export function paddedSize(
  width: number,
  height: number,
): { width: number; height: number; x: number; y: number } | null {
  if (!(width > 0 && height > 0)) return null;
  const r = width / height;
  if (r >= MIN_RATIO && r <= MAX_RATIO) return null;
  if (r < MIN_RATIO) {
    const w = Math.ceil(height * MIN_RATIO);
    return { width: w, height, x: Math.floor((w - width) / 2), y: 0 };
  }
  const h = Math.ceil(width / MAX_RATIO);
  return { width, height: h, x: 0, y: Math.floor((h - height) / 2) };
}

function loadImage(src: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    if (typeof Image === 'undefined') return resolve(null);
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

// The reference as a PNG data URL with margins when it needs them; else unchanged.
export async function padReference(dataUrl: string): Promise<string> {
  const img = await loadImage(dataUrl);
  if (!img) return dataUrl;
  const box = paddedSize(img.naturalWidth, img.naturalHeight);
  if (!box) return dataUrl;
  const canvas = document.createElement('canvas');
  canvas.width = box.width;
  canvas.height = box.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return dataUrl;
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, box.width, box.height);
  ctx.drawImage(img, box.x, box.y);
  return canvas.toDataURL('image/png');
}
