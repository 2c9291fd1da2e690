// Storyboard scripts: one section per shot, opened by a heading, with "- 字段: 值" lines.
export interface ParsedShot {
  key: string;
  shotNumber: number;
  shotType?: string;
  shotScene?: string;
  shotDialogue?: string;
  shotSubtitle?: string;
  description?: string;
  sceneName?: string;
  characterNames: string[];
}
export interface ParsedCard {
  key: string;
  name: string;
}
export interface ParsedStoryboard {
  shots: ParsedShot[];
  characters: ParsedCard[];
  scenes: ParsedCard[];
  connections: { fromKey: string; toKey: string }[];
}

type Field =
  'shotType' | 'shotScene' | 'sceneName' | 'characterNames' | 'shotDialogue' | 'shotSubtitle' | 'description';

const ALIASES: Record<Field, string[]> = {
  shotType: ['景别', '镜别', '镜头景别', 'shottype', 'shot'],
  shotScene: ['内外景', '内景外景', '内/外景', '内外', '场地', 'intext', 'int/ext'],
  sceneName: ['场景', '地点', 'scene', 'location'],
  characterNames: ['角色', '人物', '出场角色', '出场人物', 'characters', 'cast'],
  shotDialogue: ['台词', '对白', '对话', 'dialogue'],
  shotSubtitle: ['字幕', 'subtitle'],
  description: ['画面', '描述', '画面描述', '动作', '内容', 'description'],
};
const FIELD_OF = new Map<string, Field>(
  (Object.entries(ALIASES) as [Field, string[]][]).flatMap(([f, names]) => names.map((n) => [n, f] as const)),
);

const INTERIOR = new Set(['内景', '内', '室内', 'interior', 'int', 'int.']);
const EXTERIOR = new Set(['外景', '外', '室外', 'exterior', 'ext', 'ext.']);

export function normaliseShotScene(value: string): string {
  const v = value.trim().toLowerCase();
  if (INTERIOR.has(v)) return '内景';
  if (EXTERIOR.has(v)) return '外景';
  return value.trim();
}

// The shot number of a heading line, NaN for a heading without digits, undefined for no heading.
export function headingNumber(line: string): number | null | undefined {
  // An indented "  ## 镜头 4" is a heading too: the white space goes before the marks.
  const bare = line
    .trim()
    .replace(/^#{1,6}/, '')
    .replace(/\*\*/g, '')
    .trim();
  const lead = /^(镜头|分镜|镜|shot)\s*#?\s*(\d*)/i.exec(bare);
  if (lead) return lead[2] ? parseInt(lead[2], 10) : null;
  const nth = /^第\s*(\d+)\s*个?\s*(镜头|分镜|镜)/.exec(bare);
  if (nth) return parseInt(nth[1], 10);
  const numbered = /^#{1,6}\s+(\d+)\s*[、.:)：）]?\s*$/.exec(line.trim());
  if (numbered) return parseInt(numbered[1], 10);
  return undefined;
}

const FIELD_LINE = /^\s*[-*+]?\s*([^:：]+?)\s*[:：]\s*(.*)$/;
const NAME_SPLIT = /[,，、;；/|]|\s+/;
// A field written as "无" or "-" is left unset, like an empty one.
const NO_VALUE = new Set(['', '无', '-']);

export function parseStoryboard(text: string): ParsedStoryboard {
  const shots: ParsedShot[] = [];
  let current: ParsedShot | undefined;
  for (const line of text.split(/\r\n|\r|\n/)) {
    const m = FIELD_LINE.exec(line);
    const field = m ? FIELD_OF.get(m[1].replace(/\s+/g, '').toLowerCase()) : undefined;
    // "镜头景别: 近景" names a field, not a new shot.
    const number = field ? undefined : headingNumber(line);
    if (number !== undefined) {
      const position = shots.length + 1;
      current = { key: `shot-${position}`, shotNumber: number ?? position, characterNames: [] };
      shots.push(current);
      continue;
    }
    if (!current || !m || !field) continue;
    const value = m[2].trim();
    if (NO_VALUE.has(value)) continue;
    if (field === 'characterNames') {
      const names: string[] = [];
      for (const raw of value.split(NAME_SPLIT)) {
        const name = raw.trim();
        if (name && !names.includes(name)) names.push(name);
      }
      current.characterNames = names;
    } else if (field === 'shotScene') current.shotScene = normaliseShotScene(value);
    else current[field] = value;
  }

  const characters: ParsedCard[] = [];
  const scenes: ParsedCard[] = [];
  const connections: ParsedStoryboard['connections'] = [];
  const cardFor = (list: ParsedCard[], prefix: string, name: string) => {
    let card = list.find((c) => c.name === name);
    if (!card) {
      card = { key: `${prefix}-${list.length + 1}`, name };
      list.push(card);
    }
    return card;
  };
  for (const shot of shots) {
    for (const name of shot.characterNames)
      connections.push({ fromKey: cardFor(characters, 'char', name).key, toKey: shot.key });
    if (shot.sceneName) connections.push({ fromKey: cardFor(scenes, 'scene', shot.sceneName).key, toKey: shot.key });
  }
  return { shots, characters, scenes, connections };
}
