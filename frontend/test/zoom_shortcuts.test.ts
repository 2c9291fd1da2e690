import { describe, expect, test } from 'vitest';
import { SHORTCUTS } from '../src/canvas/surface/ZoomControl';
import { shortcutRows } from '../src/editor/header/header_rules';

describe("the zoom control's shortcut list", () => {
  test('names the gestures the select and hand tools answer to', () => {
    const meaning = new Map(SHORTCUTS.map(([keys, what]) => [keys, what]));
    expect(meaning.get('空格 + 拖动')).toMatch(/^平移视图/);
    expect(meaning.get('拖动空白处')).toBe('框选多个节点');
    expect(meaning.get('Ctrl / Cmd + 拖动')).toBe('追加框选');
    expect(meaning.has('拖动画布')).toBe(false);
  });

  test("shows every pointer gesture of the header's list with the same meaning", () => {
    const zoom = new Map(SHORTCUTS.map(([keys, what]) => [keys, what]));
    const gestures = shortcutRows().filter((row) => row.keys.some((k) => /拖动|滚轮|点击/.test(k)));
    expect(gestures.length).toBeGreaterThanOrEqual(5);
    for (const row of gestures) expect(zoom.get(row.keys.join(' + '))).toBe(row.meaning);
  });
});
