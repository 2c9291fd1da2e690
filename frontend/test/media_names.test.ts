// Library names of generated media: the short name a prompt gives, or none.
import { describe, expect, test } from 'vitest';
import { generatedMediaName, sanitizeMediaBaseName } from '../src/generation/media_names';

describe('media base names', () => {
  test.each([
    ['the first non-blank line', '\r\n  林夏跑过街口\r第二行', '林夏跑过街口'],
    ['marks and quotes trimmed, backticks dropped', '**“`雨夜`街灯”**', '雨夜街灯'],
    ['a prefix, once', '文件名：标题:海边日落', '海边日落'],
    ['a Markdown link gives its text', '![猫咪午睡](http://x/y.png)', '猫咪午睡'],
    ['a media extension goes', '城市夜景.PNG', '城市夜景'],
    ['another extension stays', '会议纪要.txt', '会议纪要.txt'],
    ['a run of refused characters is one "_", none first', '/:城市<>|夜景?', '城市_夜景'],
    ['control characters dropped', '早\u0007安', '早安'],
    ['at most 16 characters', '一二三四五六七八九十甲乙丙丁戊己庚', '一二三四五六七八九十甲乙丙丁戊己'],
    ['no Han character: none', 'hello world', ''],
    ['blank: none', '  \n ', ''],
  ])('%s', (_name, text, want) => {
    expect(sanitizeMediaBaseName(text)).toBe(want);
  });

  test('the fixed name when the prompt gives none', () => {
    expect(generatedMediaName('欢迎光临', '生成音频', 'mp3')).toBe('欢迎光临.mp3');
    expect(generatedMediaName('hi', '生成音频', 'mp3')).toBe('生成音频.mp3');
  });
});
