// Names of generated media in the library: a short name from the prompt, the way loomhall names
// the pictures and videos it archives, else the kind's fixed name.
const EDGE = /^[*_#~"'“”‘’ ]+|[*_#~"'“”‘’ ]+$/g;
const PREFIXES = ['文件名：', '文件名:', '标题：', '标题:'];
const MEDIA_EXTENSIONS = new Set([
  '.mp4',
  '.jpg',
  '.png',
  '.mov',
  '.tif',
  '.mkv',
  '.gif',
  '.bmp',
  '.tiff',
  '.webm',
  '.webp',
  '.avif',
  '.jpeg',
]);
const REPLACED = new Set(['/', '\\', ':', '*', '?', '"', '<', '>', '|']);
const HAN = /\p{Script=Han}/u;
export const GENERATED_AUDIO = '生成音频';

function unwrapLink(t: string): string {
  const open = t.startsWith('![') ? 2 : t.startsWith('[') ? 1 : 0;
  if (!open || !t.endsWith(')')) return t;
  const mid = t.indexOf('](', open);
  return mid < 0 ? t : t.slice(open, mid).trim();
}

function withoutMediaExtension(t: string): string {
  for (let i = t.length - 1; i >= 0; i--) {
    const c = t[i];
    if (c === '/' || c === '\\') break;
    if (c !== '.') continue;
    return MEDIA_EXTENSIONS.has(t.slice(i).toLowerCase()) ? t.slice(0, i).trim() : t;
  }
  return t;
}

// A short name that names the content, or empty when the text gives none with a Han character.
export function sanitizeMediaBaseName(text: string): string {
  const line = text
    .replace(/\r/g, '\n')
    .split('\n')
    .find((l) => l.trim());
  if (!line) return '';
  let t = line.replace(/`/g, '').replace(EDGE, '').trim();
  for (const p of PREFIXES) if (t.startsWith(p)) t = t.slice(p.length).trim();
  t = withoutMediaExtension(unwrapLink(t));
  let out = '';
  let lastReplaced = false;
  for (const c of t) {
    const code = c.codePointAt(0)!;
    if (code <= 0x1f || (code >= 0x7f && code <= 0x9f)) continue;
    if (REPLACED.has(c)) {
      if (out && !lastReplaced) {
        out += '_';
        lastReplaced = true;
      }
      continue;
    }
    out += c;
    lastReplaced = false;
  }
  out = out.trim().replace(/^[._ ]+|[._ ]+$/g, '');
  out = [...out].slice(0, 16).join('');
  return out && HAN.test(out) ? out : '';
}

export const generatedMediaName = (prompt: string, fallback: string, extension: string) =>
  `${sanitizeMediaBaseName(prompt) || fallback}.${extension}`;
