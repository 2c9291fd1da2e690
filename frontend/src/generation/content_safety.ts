// A refusal by a provider's content check is tried once more with a softened prompt: quoted
// texts, shortcuts, phone and id numbers are replaced by neutral words.

const REFUSAL = /内容安全|安全检查|安全审核|违规|敏感|content.?safe|moderation|blocked/i;

export function isContentSafetyRefusal(message: string): boolean {
  return REFUSAL.test(message);
}

// One pattern per pair of quotes, the inside matched by `inner` (which must not contain the
// closing quote).
function quoted(inner: (close: string) => string, flags: string): RegExp {
  const pairs: [string, string][] = [
    ['"', '"'],
    ["'", "'"],
    ['「', '」'],
  ];
  return new RegExp(pairs.map(([open, close]) => `${open}(?:${inner(close)})${close}`).join('|'), flags);
}

const QUOTED_TEXT = quoted((close) => `[^${close}]*`, 'gu');
const KEY_COMBO = quoted((close) => `(?:ctrl|alt|shift|cmd|command|meta)(?:\\s*\\+\\s*[^${close}+\\s]+)+`, 'giu');
const SHORT_QUOTE = /"([^"]{2,30})"|'([^']{2,30})'|「([^」]{2,30})」/gu;
// Digit runs with no digit beside them: a phone rule that looked inside longer runs would cut an
// 18-digit id number.
const PHONE = /(?<!\d)1[3-9]\d{9}(?!\d)/g;
const ID_NUMBER = /(?<!\d)\d{15,18}(?!\d)/g;

export function sanitizePrompt(prompt: string): string {
  return prompt
    .replace(new RegExp(`文字\\s*(?:${QUOTED_TEXT.source})`, 'gu'), '相关文字')
    .replace(KEY_COMBO, '快捷键')
    .replace(PHONE, '手机号示例')
    .replace(ID_NUMBER, '证件号示例')
    .replace(SHORT_QUOTE, (_all, a?: string, b?: string, c?: string) => {
      const inside = a ?? b ?? c ?? '';
      return /[\d+@#$%&]/.test(inside) ? '示例内容' : `"${inside}"`;
    });
}

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : '';
}

// Runs the call; after a content-check refusal, once more with the sanitised prompt when that
// differs. Errors of the second call stand.
export async function withContentSafetyRetry<T>(prompt: string, call: (prompt: string) => Promise<T>): Promise<T> {
  try {
    return await call(prompt);
  } catch (err) {
    if (!isContentSafetyRefusal(messageOf(err))) throw err;
    const softened = sanitizePrompt(prompt);
    if (softened === prompt) throw err;
    return call(softened);
  }
}
