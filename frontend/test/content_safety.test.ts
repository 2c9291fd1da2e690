// Edge cases of the softened prompt beyond the rule table of the providers' tests.
import { expect, test } from 'vitest';
import { sanitizePrompt } from '../src/generation/providers/sanitize';

test.each([
  [
    'an 18-digit id stays whole: the phone rule does not look inside it',
    '证件 110101199003071234 号',
    '证件 证件号示例 号',
  ],
  ['an id that begins like a phone', '号码 139123456781234 登记', '号码 证件号示例 登记'],
  ['12 digits are neither', '编号 139123456789', '编号 139123456789'],
  ['19 digits are neither', '1234567890123456789', '1234567890123456789'],
  ['文字 with blanks and ASCII quotes', '写上文字  "SALE 50%" 吧', '写上相关文字 吧'],
  ['a one-character quote stays', '「好」', '「好」'],
  ['a quote over 30 characters stays', `「${'长'.repeat(31)}」`, `「${'长'.repeat(31)}」`],
])('%s', (_what, prompt, expected) => {
  expect(sanitizePrompt(prompt)).toBe(expected);
});
