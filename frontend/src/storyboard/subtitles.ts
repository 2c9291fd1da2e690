// The film's subtitle track as SRT, in a form ffmpeg's reader and libass show as written.
import { shotLengthMs } from '../canvas/nodes/shot/shot_media';

export interface SubtitleShot {
  subtitle?: unknown;
  durationMs?: unknown;
  shotDuration?: unknown;
}

const SENTENCE_END = /[。！？!?…]/;
const SEPARATOR = /[，,、;；:：\s]/;
// a piece with no word in it: shown alone it flashes a bare mark
const MARKS_ONLY = /^[\p{P}\s]+$/u;
const MAX_CUE = 20;
// Override tags, styles and line breaks of the readers become their full-width look-alikes.
const ESCAPES: Record<string, string> = { '{': '｛', '}': '｝', '<': '＜', '>': '＞', '\\': '＼' };

const DEFAULT_SHOT_MS = 5000;

export function cueText(text: string): string {
  return text
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ')
    .replace(/[{}<>\\]/g, (c) => ESCAPES[c])
    .trim();
}

// Chars, not UTF-16 units, so a character outside the BMP is never cut in half.
function cutLong(piece: string): string[] {
  const out: string[] = [];
  let rest = [...piece];
  while (rest.length > MAX_CUE) {
    const head = rest.slice(0, MAX_CUE);
    let at = -1;
    for (let i = head.length - 1; i >= 0; i--)
      if (SEPARATOR.test(head[i])) {
        at = i + 1;
        break;
      }
    if (at <= 0) at = MAX_CUE;
    out.push(rest.slice(0, at).join(''));
    rest = rest.slice(at);
  }
  out.push(rest.join(''));
  return out;
}

export function splitCues(subtitle: string): string[] {
  const cues: string[] = [];
  for (const line of subtitle.split(/\r\n|\r|\n/)) {
    if (!line.trim()) continue;
    let piece = '';
    for (const ch of line) {
      piece += ch;
      if (SENTENCE_END.test(ch)) {
        cues.push(...cutLong(piece));
        piece = '';
      }
    }
    if (piece) cues.push(...cutLong(piece));
  }
  const joined: string[] = [];
  for (const cue of cues.map(cueText).filter((c) => c !== '')) {
    if (joined.length && MARKS_ONLY.test(cue)) joined[joined.length - 1] += cue;
    else joined.push(cue);
  }
  return joined;
}

export function srtTime(ms: number): string {
  const pad = (n: number, w = 2) => String(n).padStart(w, '0');
  const h = Math.floor(ms / 3600000);
  const m = Math.floor((ms % 3600000) / 60000);
  const s = Math.floor((ms % 60000) / 1000);
  return `${pad(h)}:${pad(m)}:${pad(s)},${pad(ms % 1000, 3)}`;
}

export function buildSubtitles(shots: readonly SubtitleShot[]): string {
  const entries: string[] = [];
  let offset = 0;
  for (const shot of shots) {
    const length = shotLengthMs(shot) ?? DEFAULT_SHOT_MS;
    const cues = typeof shot.subtitle === 'string' ? splitCues(shot.subtitle) : [];
    const total = cues.reduce((sum, c) => sum + [...c].length, 0);
    let start = 0;
    let seen = 0;
    let carried = '';
    cues.forEach((cue, i) => {
      seen += [...cue].length;
      const end = i === cues.length - 1 ? length : Math.round((length * seen) / total);
      // A cue too short to last a millisecond joins the next rather than end before it starts.
      if (end <= start) {
        carried += cue;
        return;
      }
      entries.push(
        `${entries.length + 1}\n${srtTime(offset + start)} --> ${srtTime(offset + end)}\n${carried}${cue}\n`,
      );
      carried = '';
      start = end;
    });
    offset += length;
  }
  return entries.join('\n');
}
