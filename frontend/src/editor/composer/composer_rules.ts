// The text rules of the prompt composer: tokens in a value, labels of the inputs, what "@"
// offers, the optimiser's messages and how its answer is cleaned. Pure functions.
import type { InputItem } from '../../generation/node_inputs';

export const PLACEHOLDER = '输入提示词，按 @ 引用连接的图片或文本';
export const SUBTITLE = '@ 引用已连接资产，发送前按当前连接重新编号';
export const OPTIMISE = '一键优化';
export const INSPIRE = '灵感生成';
export const STOP = '停止';
export const RESTORE = '还原原文';
export const RESTORE_TIP = '恢复优化前的提示词';
export const NOTHING_TO_OPTIMISE = '先写几个关键词,或连接参考素材,再来一键优化';
export const NO_TEXT_MODEL = '没有可用的文本模型,无法优化提示词';
export const EMPTY_ANSWER = '模型没有返回内容,已保留原提示词';
export const OPTIMISE_FAILED = '优化失败:';
export const lostTokens = (count: number) => `优化时丢失了 ${count} 个 @ 引用,已补回到末尾`;

export const FILLER = '\ufeff';
const TOKEN = /@\[node:([^\]]+)\]/g;

export const token = (nodeId: string) => `@[node:${nodeId}]`;

export type Part = { text: string } | { nodeId: string };

export function splitValue(value: string): Part[] {
  const out: Part[] = [];
  let last = 0;
  for (const m of value.matchAll(TOKEN)) {
    if (m.index > last) out.push({ text: value.slice(last, m.index) });
    out.push({ nodeId: m[1] });
    last = m.index + m[0].length;
  }
  if (last < value.length) out.push({ text: value.slice(last) });
  return out;
}

export function mentionedIds(value: string): string[] {
  return [...value.matchAll(TOKEN)].map((m) => m[1]);
}

const WORDS = { image: '图片', video: '视频', audio: '音频', text: '文本' } as const;

export interface LabelledInput {
  input: InputItem;
  label: string;
  text: string;
}

// An input's label counts its place among the inputs of its type.
export function labelInputs(inputs: readonly InputItem[]): LabelledInput[] {
  const counts = { image: 0, video: 0, audio: 0, text: 0 };
  return inputs.map((input) => {
    counts[input.type] += 1;
    return { input, label: `${WORDS[input.type]}${counts[input.type]}`, text: input.type === 'text' ? input.text : '' };
  });
}

// "@" and a run without blanks or "@" right before the caret.
export function completionQuery(before: string): string | null {
  const m = /@([^\s@]*)$/.exec(before);
  return m ? m[1] : null;
}

export function matchInputs(list: readonly LabelledInput[], query: string): LabelledInput[] {
  const q = query.toLowerCase();
  return list.filter((l) => [l.label, l.input.title, l.text].join(' ').toLowerCase().includes(q));
}

export type OptimiseMode = 'image' | 'video' | 'audio' | 'text' | 'generic';

const GUIDANCE: Record<OptimiseMode, string> = {
  image: '按这个顺序组织画面:主体、动作或姿态、环境与背景、构图与景别、光线与色彩、风格与质感,用具体可见的视觉词汇。',
  video: '按这个顺序组织镜头:主体与动作、场景、运镜方式、节奏与时长、光线与氛围、风格;动作要能在几秒内完成。',
  audio: '如果是要朗读的文字,保留原话,只修正错别字和标点,让朗读自然;如果是音乐或音效,补充情绪、节奏、乐器和音色。',
  text: '写清任务、受众、语气、输出格式和篇幅。',
  generic: '让提示词更清晰、更具体、更有条理。',
};

const RULES = [
  '规则:保留用户的原意和语言;',
  '每个 "@[node:...]" 标记都必须一字不差地保留;',
  '不要添加无关内容;',
  '只输出最终的提示词,不要解释、标题、编号、引号或 Markdown。',
].join('');

const MATERIAL_CUT = 600;

function materialList(list: readonly LabelledInput[]): string {
  if (!list.length) return '';
  const lines = list.map((l) => {
    const title = l.input.title ? `「${l.input.title}」` : '';
    let line = `- ${l.label}${title} ${token(l.input.nodeId)}`;
    const t = l.text.trim();
    if (t) line += `:${t.length > MATERIAL_CUT ? `${t.slice(0, MATERIAL_CUT)}…` : t}`;
    return line;
  });
  return ['已连接的素材:', ...lines].join('\n');
}

export function optimiserMessages(value: string, inputs: readonly InputItem[], mode: OptimiseMode) {
  const list = labelInputs(inputs);
  const blank = value.trim() === '';
  const system = [blank ? '你是提示词创作助手。' : '你是提示词优化助手。', GUIDANCE[mode], RULES];
  if (list.length) system.push('需要引用某个素材时,使用下方素材清单里给出的 @[node:...] 标记原文。');
  const material = materialList(list);
  const user = blank
    ? `${material}\n\n当前还没有提示词。请基于以上素材,写一段完整、可直接用于生成的提示词。`
    : `${material ? `${material}\n\n` : ''}请优化下面的提示词:\n${value}`;
  return [
    { role: 'system', content: system.join('\n') },
    { role: 'user', content: user },
  ];
}

const LABEL = /^(?:优化后的提示词|优化后提示词|提示词|优化结果|prompt)\s*[:：]\s*/i;
const QUOTES: [string, string][] = [
  ['"', '"'],
  ['“', '”'],
  ['「', '」'],
  ["'", "'"],
];

export function cleanAnswer(answer: string): string {
  let s = answer.trim();
  const fence = /^```[^\n]*\n([\s\S]*?)\n?```$/.exec(s);
  if (fence) s = fence[1].trim();
  s = s.replace(LABEL, '').trim();
  for (const [a, b] of QUOTES)
    if (s.length >= 2 && s.startsWith(a) && s.endsWith(b)) {
      s = s.slice(a.length, -b.length).trim();
      break;
    }
  return s;
}

// Mentions of the previous prompt that the answer dropped go back at its end.
export function restoreMentions(previous: string, result: string): { text: string; restored: number } {
  const kept = new Set(mentionedIds(result));
  const lost = [...new Set(mentionedIds(previous))].filter((id) => !kept.has(id));
  if (!lost.length) return { text: result, restored: 0 };
  const head = result.trimEnd();
  return { text: `${head}${head ? ' ' : ''}${lost.map(token).join(' ')}`, restored: lost.length };
}
