// Small media and prompt helpers shared by the generation code.

export function seedIfLocked(settings: { seed?: unknown; seedLocked?: unknown }): number | undefined {
  const s = settings.seed;
  if (!settings.seedLocked) return undefined;
  return typeof s === 'number' && Number.isInteger(s) && s >= 0 && s <= 2147483647 ? s : undefined;
}

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return '';
  const units = ['B', 'KB', 'MB', 'GB'];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) {
    n /= 1024;
    i++;
  }
  const text = n >= 10 || i === 0 ? String(Math.round(n)) : n.toFixed(1);
  return `${text} ${units[i]}`;
}

export function formatDuration(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  if (total >= 60) return `${Math.floor(total / 60)}分${String(total % 60).padStart(2, '0')}秒`;
  return `${total}秒`;
}

export function dataUrlBytes(dataUrl: string): number {
  const comma = dataUrl.indexOf(',');
  if (comma < 0) return 0;
  const body = dataUrl.slice(comma + 1);
  const pad = body.endsWith('==') ? 2 : body.endsWith('=') ? 1 : 0;
  return Math.max(0, Math.floor((body.length * 3) / 4) - pad);
}

export function attachmentToFile(a: { dataUrl: string; name?: string; type?: string }): File {
  const m = /^data:([^;,]+);base64,/.exec(a.dataUrl);
  const type = m?.[1] || a.type || 'image/png';
  const comma = a.dataUrl.indexOf(',');
  const bin = atob(comma < 0 ? '' : a.dataUrl.slice(comma + 1));
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new File([bytes], a.name || 'reference.png', { type });
}

export function imageReferenceLabel(i: number): string {
  return `图片${i + 1}`;
}

export function withReferenceLegend(prompt: string, references: unknown[]): string {
  const text = prompt.trim();
  if (!references.length) return text;
  const labels = references.map((_, i) => imageReferenceLabel(i)).join('、');
  return `参考图片编号：${labels}。请按这些编号理解提示词中的图片引用。\n\n${text}`;
}
