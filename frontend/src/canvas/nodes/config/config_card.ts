// The config card's rules: its modes, what it shows of its inputs, and when it may run.
import type { CanvasNode, GenerationMode } from '../../types';
import { meta } from '../read';
import { text as str } from '../../../util/read';

export const CONFIG_HEADER = '生成配置';
export const COMPOSE_TEXT = '组装提示词';
export const GENERATE_TEXT = '开始生成';
export const STOP_TEXT = '停止';

export const MODE_CHOICES: readonly { value: GenerationMode; label: string }[] = [
  { value: 'image', label: '生图' },
  { value: 'text', label: '文本' },
  { value: 'video', label: '视频' },
  { value: 'audio', label: '音频' },
];

export interface InputSummary {
  textCount: number;
  imageCount: number;
  videoCount: number;
  audioCount: number;
}

const MODES = new Set<unknown>(MODE_CHOICES.map((c) => c.value));

export function configModeOf(node: CanvasNode): GenerationMode {
  const m = meta(node).generationMode;
  return MODES.has(m) ? (m as GenerationMode) : 'image';
}

export function inputChips(s: InputSummary): { key: string; text: string }[] {
  return [
    { key: 'text', text: `提示词 ${s.textCount} 个` },
    { key: 'image', text: `参考图 ${s.imageCount} 张` },
    { key: 'video', text: `参考视频 ${s.videoCount} 个` },
    { key: 'audio', text: `参考音频 ${s.audioCount} 个` },
  ];
}

// A written prompt always runs; without one, speech needs a text to read and the other modes
// any input at all.
export function isConfigRunnable(node: CanvasNode, s: InputSummary): boolean {
  const m = meta(node);
  const prompt = str(m.composerContent) || str(m.prompt);
  if (prompt.trim()) return true;
  if (configModeOf(node) === 'audio') return s.textCount > 0;
  return s.textCount + s.imageCount + s.videoCount + s.audioCount > 0;
}
