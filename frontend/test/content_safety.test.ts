import { describe, expect, test, vi } from 'vitest';
import { isContentSafetyRefusal, sanitizePrompt, withContentSafetyRetry } from '../src/generation/content_safety';

describe('sanitising a refused prompt', () => {
  test.each([
    ['quoted text after 文字', '生成文字「开业大吉」的海报', '生成相关文字的海报'],
    ['文字 with blanks and ASCII quotes', '写上文字  "SALE 50%" 吧', '写上相关文字 吧'],
    ['a quoted key combination', '按下 "Ctrl+Shift+S" 保存', '按下 快捷键 保存'],
    ['a key combination with blanks, any case', "按 'cmd + k' 打开", '按 快捷键 打开'],
    ['a phone number', '联系 13912345678 咨询', '联系 手机号示例 咨询'],
    [
      'an 18-digit id stays whole: the phone rule does not look inside it',
      '证件 110101199003071234 号',
      '证件 证件号示例 号',
    ],
    ['an id that begins like a phone', '号码 139123456781234 登记', '号码 证件号示例 登记'],
    ['12 digits are neither', '编号 139123456789', '编号 139123456789'],
    ['19 digits are neither', '1234567890123456789', '1234567890123456789'],
    ['a short quote with a digit', '标题「第1名」', '标题示例内容'],
    ['a short quote with a sign', "口号 'a@b'", '口号 示例内容'],
    ['a short quote without becomes plain double quotes', '标语「山川」', '标语"山川"'],
    ['a one-character quote stays', '「好」', '「好」'],
    ['a quote over 30 characters stays', `「${'长'.repeat(31)}」`, `「${'长'.repeat(31)}」`],
    ['nothing to change', '一只猫', '一只猫'],
  ])('%s', (_what, prompt, expected) => {
    expect(sanitizePrompt(prompt)).toBe(expected);
  });

  test.each([
    ['内容安全审核未通过', true],
    ['触发安全检查', true],
    ['prompt flagged by Content-Safe filter', true],
    ['contentsafety', true],
    ['Request BLOCKED', true],
    ['moderation failed', true],
    ['含有敏感词', true],
    ['鉴权失败，请检查 API Key、套餐权限或模型权限', false],
    ['请求已取消', false],
  ])('refusal %s: %s', (message, expected) => {
    expect(isContentSafetyRefusal(message)).toBe(expected);
  });
});

describe('the one retry', () => {
  test('a refusal is retried once with the sanitised prompt; its error stands', async () => {
    const call = vi.fn((p: string) => Promise.reject(new Error(`内容安全审核未通过: ${p}`)));
    await expect(withContentSafetyRetry('生成文字「开业大吉」的海报', call)).rejects.toThrow(
      '内容安全审核未通过: 生成相关文字的海报',
    );
    expect(call.mock.calls.map((c) => c[0])).toEqual(['生成文字「开业大吉」的海报', '生成相关文字的海报']);
  });

  test('a refusal of a prompt the sanitiser leaves alone is not retried', async () => {
    const call = vi.fn(() => Promise.reject(new Error('内容安全审核未通过')));
    await expect(withContentSafetyRetry('一只猫', call)).rejects.toThrow('内容安全审核未通过');
    expect(call).toHaveBeenCalledTimes(1);
  });

  test('other failures are not retried; a success after the retry is the answer', async () => {
    const other = vi.fn(() => Promise.reject(new Error('网关错误（502），接口服务暂时不可用，请稍后重试')));
    await expect(withContentSafetyRetry('文字「a」', other)).rejects.toThrow('502');
    expect(other).toHaveBeenCalledTimes(1);
    let first = true;
    const once = vi.fn((p: string) => {
      if (first) {
        first = false;
        return Promise.reject(new Error('违规内容'));
      }
      return Promise.resolve(p);
    });
    await expect(withContentSafetyRetry('文字"开业"', once)).resolves.toBe('相关文字');
  });
});
