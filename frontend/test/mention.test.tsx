import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { MentionReference } from '../src/generation/node_inputs';
import { MentionField, readFieldValue } from '../src/editor/mention/MentionField';
import { MentionTextArea } from '../src/editor/mention/MentionTextArea';
import {
  insertLabel,
  matchReferences,
  mentionTrigger,
  removeLabelAfter,
  removeLabelBefore,
  segmentLabels,
} from '../src/editor/mention/mention_rules';

afterEach(cleanup);

const ref = (
  label: string,
  kind: MentionReference['kind'],
  extra: Partial<MentionReference> = {},
): MentionReference => ({
  id: label,
  nodeId: label,
  kind,
  label,
  title: `${label} 的标题`,
  previewUrl: '',
  active: true,
  ...extra,
});
const refs = [
  ref('图片1', 'image', { title: '猫', previewUrl: 'blob:cat' }),
  ref('文本1', 'text', { title: '说明', text: '一段介绍' }),
  ref('视频1', 'video', { title: '海浪' }),
  ref('图片2', 'image', { title: '旧的', active: false }),
];
const labels = ['图片1', '文本1', '视频1', '图片10'];

describe('mention rules', () => {
  test.each([
    ['', ['图片1', '文本1', '视频1']],
    ['图', ['图片1']],
    ['IMAGE', ['图片1']],
    ['介绍', ['文本1']],
    ['海', ['视频1']],
    ['旧', []],
  ])('query %s offers %o', (query, expected) => {
    expect(matchReferences(refs, query).map((r) => r.label)).toEqual(expected);
  });

  test.each([
    ['@', true, { query: '', start: 0 }],
    ['看 @图', true, { query: '图', start: 2 }],
    ['word@', true, null],
    ['word@', false, { query: '', start: 4 }],
    ['@a b', true, null],
    ['a@@', false, { query: '', start: 2 }],
  ])('trigger before caret %s (blank needed: %s)', (before, needsBlank, expected) => {
    expect(mentionTrigger(before, needsBlank)).toEqual(expected);
  });

  test('a pick replaces "@" and the query with the label and one space', () => {
    expect(insertLabel('看 @图片 吧', { query: '图片', start: 2 }, 5, '图片1')).toEqual({
      value: '看 图片1  吧',
      caret: 6,
    });
  });

  test.each([
    ['label and blank go at once', '看 图片1 ', 6, { value: '看 ', caret: 2 }],
    ['at the start', '图片1', 3, { value: '', caret: 0 }],
    ['the longest label first', 'a 图片10', 7, { value: 'a ', caret: 2 }],
    ['no blank before the label: one character', 'x图片1', 4, null],
    ['plain text', 'abc', 3, null],
  ])('backspace: %s', (_what, value, caret, expected) => {
    expect(removeLabelBefore(value, caret, labels)).toEqual(expected);
  });

  test.each([
    ['a label after blanks, ending at a blank', 'a  图片1 b', 2, { value: 'a  b', caret: 2 }],
    ['ending at the end', '图片1', 0, { value: '', caret: 0 }],
    ['not ending at a blank', '图片1x', 0, null],
    ['caret right after a letter', 'a图片1', 1, null],
  ])('delete: %s', (_what, value, caret, expected) => {
    expect(removeLabelAfter(value, caret, labels)).toEqual(expected);
  });

  test('segments: every occurrence, longest first', () => {
    expect(segmentLabels('图片10和图片1', labels)).toEqual([{ label: '图片10' }, { text: '和' }, { label: '图片1' }]);
  });
});

function Field(props: { initial: string; onValue: (v: string) => void; references?: MentionReference[] }) {
  const [value, setValue] = useState(props.initial);
  return (
    <MentionField
      value={value}
      references={props.references ?? refs}
      onChange={(v) => {
        setValue(v);
        props.onValue(v);
      }}
      placeholder="输入提示词"
    />
  );
}

const field = () => document.querySelector('.mention-field') as HTMLDivElement;

function caretAtEnd(el: HTMLElement) {
  el.focus();
  const r = document.createRange();
  r.selectNodeContents(el);
  r.collapse(false);
  const sel = window.getSelection()!;
  sel.removeAllRanges();
  sel.addRange(r);
}

describe('mention field', () => {
  test('labels of active references are chips; an inactive one stays text; the value reads back', () => {
    render(<Field initial={'把 图片1 和 文本1 换成 图片2'} onValue={() => undefined} />);
    const chips = [...field().querySelectorAll('[data-mention-label]')] as HTMLElement[];
    expect(chips.map((c) => c.dataset.mentionLabel)).toEqual(['图片1', '文本1']);
    expect(chips[0].querySelector('img')?.getAttribute('src')).toBe('blob:cat');
    expect(chips[1].textContent).toBe('一段介绍');
    expect(chips.every((c) => c.getAttribute('contenteditable') === 'false')).toBe(true);
    expect(readFieldValue(field())).toBe('把 图片1 和 文本1 换成 图片2');
  });

  test('a paste inserts plain text only, and a pasted label becomes a chip once reported', () => {
    const onValue = vi.fn();
    render(<Field initial="看" onValue={onValue} />);
    caretAtEnd(field());
    act(() => {
      fireEvent.paste(field(), {
        clipboardData: {
          getData: (type: string) =>
            type === 'text/plain' ? ' <b>粗</b> 图片1' : '<img src=x onerror="window.__pwned=1"><b>粗</b>',
        },
      });
    });
    expect(onValue).toHaveBeenLastCalledWith('看 <b>粗</b> 图片1');
    expect(field().querySelector('b')).toBeNull();
    expect([...field().querySelectorAll('img')].every((img) => img.closest('[data-mention-label]'))).toBe(true);
    expect(
      [...field().querySelectorAll('[data-mention-label]')].map((c) => (c as HTMLElement).dataset.mentionLabel),
    ).toEqual(['图片1']);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  test('typing "@" right after a word opens the menu in the field; a press on an entry inserts the chip and a space', () => {
    const onValue = vi.fn();
    render(<Field initial="" onValue={onValue} />);
    const el = field();
    el.focus();
    el.replaceChildren(document.createTextNode('画@'));
    caretAtEnd(el);
    act(() => {
      fireEvent.input(el);
    });
    const entries = [...document.querySelectorAll('[data-canvas-resource-mention-menu] [role="option"]')];
    const shown = (e: Element) =>
      [...e.querySelectorAll('.mention-menu-label, .mention-menu-text')].map((s) => s.textContent);
    expect(entries.map(shown)).toEqual([
      ['图片1', '猫'],
      ['文本1', '一段介绍'],
      ['视频1', '海浪'],
    ]);
    act(() => {
      fireEvent.pointerDown(entries[0]);
    });
    expect(onValue).toHaveBeenLastCalledWith('画图片1 ');
    expect(document.querySelector('[data-canvas-resource-mention-menu]')).toBeNull();
    expect(field().querySelector('[data-mention-label="图片1"]')).not.toBeNull();
  });

  test('Backspace beside a chip removes the whole chip', () => {
    const onValue = vi.fn();
    render(<Field initial="看 图片1 " onValue={onValue} />);
    caretAtEnd(field());
    act(() => {
      fireEvent.keyDown(field(), { key: 'Backspace' });
    });
    expect(onValue).toHaveBeenLastCalledWith('看  ');
  });
});

describe('mention text area', () => {
  function Area({ onValue, onSubmit }: { onValue: (v: string) => void; onSubmit?: () => void }) {
    const [value, setValue] = useState('');
    return (
      <MentionTextArea
        value={value}
        references={refs}
        onChange={(v) => {
          setValue(v);
          onValue(v);
        }}
        onSubmit={onSubmit}
      />
    );
  }
  const area = () => document.querySelector('textarea')!;
  const type = (value: string) => {
    act(() => {
      area().setSelectionRange(value.length, value.length);
      fireEvent.change(area(), { target: { value, selectionStart: value.length, selectionEnd: value.length } });
    });
  };
  const menu = () => document.querySelector('[data-canvas-resource-mention-menu]');

  test('"@" right after a word opens nothing; after a blank it opens; Enter picks; Backspace takes the label back', () => {
    const onValue = vi.fn();
    render(<Area onValue={onValue} />);
    type('画@');
    expect(menu()).toBeNull();
    type('画 @图');
    expect(menu()?.textContent).toBe('图片1猫');
    act(() => {
      fireEvent.keyDown(area(), { key: 'Enter' });
    });
    expect(onValue).toHaveBeenLastCalledWith('画 图片1 ');
    act(() => {
      area().setSelectionRange(6, 6);
      fireEvent.keyDown(area(), { key: 'Backspace' });
    });
    expect(onValue).toHaveBeenLastCalledWith('画 ');
  });

  test('Enter without a menu submits; with Shift it does not', () => {
    const onSubmit = vi.fn();
    render(<Area onValue={() => undefined} onSubmit={onSubmit} />);
    fireEvent.keyDown(area(), { key: 'Enter', shiftKey: true });
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.keyDown(area(), { key: 'Enter' });
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });
});
