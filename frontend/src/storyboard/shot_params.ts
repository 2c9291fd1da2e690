// What a shot's video may be on its model: ratio, resolution, reference-image use, frames and
// the switches the model offers, and the parameters a shot run sends.
import { parseRatio, parseVideoPixels as parsePixels, type Limits } from '../generation/video_options';
import { readResolution, sizeForRatio } from '../generation/settings/video_rules';
import { listedRatios } from '../generation/settings/image_rules';
import { normaliseDuration } from './shot_prompt';
import { textOrNumber } from '../util/read';

export const RATIO_LABELS: Record<string, string> = {
  '16:9': '16:9 横屏',
  '9:16': '9:16 竖屏',
  '1:1': '1:1 方形',
  '4:3': '4:3',
  '3:4': '3:4',
  '3:2': '3:2',
  '2:3': '2:3',
  '21:9': '21:9 宽银幕',
  adaptive: '自适应',
};
const LABELLED = ['16:9', '9:16', '1:1', '4:3', '3:4', '3:2', '2:3', '21:9'];

export const SCENE_LABELS: Record<string, string> = {
  auto: '自动',
  t2v: '纯文生',
  i2v: '首帧',
  flf2v: '首尾帧',
  r2v: '参考生',
};
const SCENES = ['t2v', 'i2v', 'flf2v', 'r2v'];

export const LAST_FRAME_IGNORED = '当前模型不支持首尾帧,已忽略尾帧,按首帧生成';
export const ONE_FRAME_ONLY = '首尾帧需要两张图,只找到一张,已按首帧生成';
export const NO_FRAMES = '首尾帧需要两张图(选首帧/尾帧,或连入两张图片),已按普通参考生成';

const str = (v: unknown) => textOrNumber(v).trim();

export function ratioOptions(limits: Limits | undefined): string[] {
  const listed = listedRatios(limits);
  if (!listed || !listed.length) return ['16:9', '9:16'];
  const out = listed.filter((r) => r !== 'adaptive');
  if (listed.includes('adaptive')) out.push('adaptive');
  return out;
}

// A pixel size reads as the labelled ratio it is close to; anything else stays as it is.
export function readRatio(size: unknown): string {
  const s = str(size);
  const px = parsePixels(s);
  if (!px) return s;
  const want = px[0] / px[1];
  let best = '';
  let gap = Infinity;
  for (const r of LABELLED) {
    const [a, b] = parseRatio(r)!;
    const d = Math.abs(a / b - want);
    if (d < gap) [best, gap] = [r, d];
  }
  return gap < 0.02 ? best : s;
}

const portrait = (ratio: string) => {
  const r = parseRatio(ratio) ?? parsePixels(ratio);
  return !!r && r[1] > r[0];
};

export function normaliseRatio(size: unknown, limits: Limits | undefined): string {
  const options = ratioOptions(limits);
  const ratio = readRatio(size);
  if (options.includes(ratio)) return ratio;
  const tall = portrait(ratio);
  const same = options.find((o) => o !== 'adaptive' && portrait(o) === tall);
  if (same) return same;
  return options.includes('16:9') ? '16:9' : options[0];
}

export function resolutionOptions(limits: Limits | undefined): string[] {
  const listed = Array.isArray(limits?.resolutions) ? limits.resolutions.map(str).filter(Boolean) : [];
  return (listed.length ? listed : ['720p', '480p']).map((v) => v.replace(/p$/i, ''));
}

export function normaliseResolution(value: unknown, limits: Limits | undefined): string {
  const options = resolutionOptions(limits);
  const want = str(value).replace(/p$/i, '').toLowerCase();
  return options.find((o) => o.toLowerCase() === want) ?? (options.includes('720') ? '720' : options[0]);
}

export function resolutionText(value: string): string {
  if (/^\d+$/.test(value)) return `${value}p`;
  if (/p$/i.test(value)) return value;
  return value.toUpperCase();
}

function listedScenes(limits: Limits | undefined): string[] | undefined {
  return Array.isArray(limits?.scenes) ? (limits.scenes as unknown[]).map(str) : undefined;
}

export function sceneOptions(limits: Limits | undefined): string[] {
  const listed = listedScenes(limits);
  return listed ? ['auto', ...SCENES.filter((s) => listed.includes(s))] : [];
}

export function normaliseScene(value: unknown, limits: Limits | undefined): string {
  const v = str(value);
  return sceneOptions(limits).includes(v) ? v : 'auto';
}

export interface ShotCapabilities {
  scene: boolean;
  seed: boolean;
  negativePrompt: boolean;
  sound: boolean;
  firstFrame: boolean;
  lastFrame: boolean;
  size: boolean;
}

export function shotCapabilities(limits: Limits | undefined): ShotCapabilities {
  const scenes = listedScenes(limits);
  return {
    scene: !!scenes,
    seed: !limits?.no_seed,
    negativePrompt: !limits?.no_negative_prompt,
    sound: !!limits?.audio,
    firstFrame: !scenes || scenes.includes('i2v') || scenes.includes('flf2v'),
    lastFrame: !!scenes?.includes('flf2v'),
    size: limits?.sizing !== 'none',
  };
}

type Params = Record<string, unknown>;
const given = (v: unknown) => v !== undefined && v !== null && v !== '';

export function shotVideoParams<C extends object>(config: C, shot: Params, limits: Limits | undefined): C {
  const cfg = config as Params;
  const can = shotCapabilities(limits);
  const vquality = normaliseResolution(given(shot.vquality) ? shot.vquality : readResolution(cfg.vquality), limits);
  const out: Params = {
    ...cfg,
    videoSeconds: String(normaliseDuration(shot.shotDuration, limits)),
    vquality,
    size: can.size ? sizeForRatio(normaliseRatio(shot.size, limits), vquality) : 'auto',
    videoScene: normaliseScene(given(shot.vscene) ? shot.vscene : cfg.videoScene, limits),
    videoGenerateAudio:
      str(given(shot.generateAudio) ? shot.generateAudio : cfg.videoGenerateAudio) === 'false' ? 'false' : 'true',
  };
  if (can.seed) {
    out.seed = given(shot.seed) ? shot.seed : cfg.seed;
    out.seedLocked = shot.seedLocked ?? cfg.seedLocked ?? false;
  } else {
    delete out.seed;
    out.seedLocked = false;
  }
  out.negativePrompt = can.negativePrompt ? str(shot.negativePrompt) || str(cfg.negativePrompt) : '';
  return out as C;
}

export interface FrameImage {
  url: string;
  storageKey?: string;
}

export interface ShotFrames {
  mode: 'flf2v' | 'i2v' | 'reference';
  first?: FrameImage;
  last?: FrameImage;
  note?: string;
}

const frameOf = (url: unknown, key: unknown): FrameImage | undefined =>
  str(url) || str(key) ? { url: str(url), storageKey: str(key) || undefined } : undefined;

const sameImage = (a: FrameImage, b: FrameImage) =>
  (!!a.storageKey && a.storageKey === b.storageKey) || (!!a.url && a.url === b.url);

export function chooseShotFrames(
  shot: Params,
  connectedImages: readonly FrameImage[],
  limits: Limits | undefined,
): ShotFrames {
  let first = frameOf(shot.shotFirstFrame, shot.shotFirstFrameKey);
  let last = frameOf(shot.shotEndFrame, shot.shotEndFrameKey);
  const can = shotCapabilities(limits);
  const flf2v = normaliseScene(shot.vscene, limits) === 'flf2v';
  if (flf2v) {
    const chosen = [first, last].filter((f): f is FrameImage => !!f);
    const spare: FrameImage[] = [];
    for (const img of connectedImages)
      if (![...chosen, ...spare].some((f) => sameImage(f, img)))
        spare.push({ url: img.url, storageKey: img.storageKey });
    first ??= spare.shift();
    last ??= spare.shift();
  }
  if (first && last && can.lastFrame) return { mode: 'flf2v', first, last };
  if (first && can.firstFrame) {
    const note = last && !can.lastFrame ? LAST_FRAME_IGNORED : flf2v ? ONE_FRAME_ONLY : undefined;
    return note ? { mode: 'i2v', first, note } : { mode: 'i2v', first };
  }
  return flf2v ? { mode: 'reference', note: NO_FRAMES } : { mode: 'reference' };
}
