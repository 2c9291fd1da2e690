// The one retry after a content-safety refusal: the prompt loses the parts that set filters off
// most often (quoted texts, shortcuts, numbers that look like phone or id numbers).

const REFUSAL = /内容安全|安全检查|安全审核|违规|敏感|content.?safe|moderation|blocked/i;

export function isSafetyRefusal(message: string): boolean {
  return REFUSAL.test(message);
}

// A quoted text: "…", '…' or 「…」; `inner` gets the closing quote, to keep within one pair.
function quotedWith(inner: (close: string) => string): string {
  return `(?:"${inner('"')}"|'${inner("'")}'|「${inner('」')}」)`;
}

const KEY_NAMES = '(?:ctrl|alt|shift|cmd|command|meta)';
const QUOTED_TEXT = new RegExp(`文字\\s*${quotedWith((c) => `[^${c}]*`)}`, 'g');
const QUOTED_KEYS = new RegExp(
  quotedWith((c) => `\\s*${KEY_NAMES}(?:\\s*\\+\\s*[^${c}+\\s]+)+\\s*`),
  'gi',
);
// Digit runs with no digit beside them, so an 18-digit id is not cut by the phone rule.
const PHONE = /(?<!\d)1[3-9]\d{9}(?!\d)/g;
const ID_NUMBER = /(?<!\d)\d{15,18}(?!\d)/g;
const SHORT_QUOTE = /"([^"]{2,30})"|'([^']{2,30})'|「([^」]{2,30})」/g;

export function sanitizePrompt(prompt: string): string {
  return prompt
    .replace(QUOTED_TEXT, '相关文字')
    .replace(QUOTED_KEYS, '快捷键')
    .replace(PHONE, '手机号示例')
    .replace(ID_NUMBER, '证件号示例')
    .replace(SHORT_QUOTE, (_m, a?: string, b?: string, c?: string) => {
      const inner = a ?? b ?? c ?? '';
      return /[\d+@#$%&]/.test(inner) ? '示例内容' : `"${inner}"`;
    });
}
