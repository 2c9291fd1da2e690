// The prompt composer: the value as text and chips, paste and drop as plain text, whole-chip
// Backspace and Delete, "@" completion, and the optimiser's rules and outcomes.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { App } from 'antd';
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  cleanAnswer,
  completionQuery,
  EMPTY_ANSWER,
  INSPIRE,
  NO_TEXT_MODEL,
  OPTIMISE,
  NOTHING_TO_OPTIMISE,
  optimiserMessages,
  PLACEHOLDER,
  restoreMentions,
} from '../src/editor/composer/composer_rules';
import { backupOf, optimisePrompt, type OptimiseJob } from '../src/editor/composer/optimiser';
import { PromptComposer, serialiseArea } from '../src/editor/composer/PromptComposer';
import { ExecutionStrip, type ComposerExecution } from '../src/editor/composer/ExecutionStrip';
import { BlankFlag } from '../src/editor/composer/blank_flag';
import { generationPromptOf, type InputItem } from '../src/generation/node_inputs';
import { useMemo, useState } from 'react';
import '../src/canvas';
import type { CanvasNode } from '../src/canvas/types';
import { EditorContext, type EditorApi } from '../src/editor/editor_context';
import { NodePanelLayer } from '../src/editor/panel/NodePanelLayer';

afterEach(cleanup);

// Each render of a composer draws its (closed) picture preview: counting those counts the
// composer's own renders.
const previews = vi.hoisted(() => ({ renders: 0 }));
vi.mock('../src/editor/mention/ImagePreview', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/editor/mention/ImagePreview')>();
  return {
    ...real,
    ImagePreview: (p: Parameters<typeof real.ImagePreview>[0]) => {
      previews.renders += 1;
      return real.ImagePreview(p);
    },
  };
});

const IMG: InputItem = {
  nodeId: 'img-1',
  type: 'image',
  title: '猫',
  image: { id: 'img-1', name: 'a.png', type: 'image/png', dataUrl: 'data:image/png;base64,AA==' },
};
const TXT: InputItem = { nodeId: 'txt-1', type: 'text', title: '说明', text: '一只橘猫' };
const TXT2: InputItem = { nodeId: 'txt-2', type: 'text', title: '风格', text: '水彩' };

function composer(value: string, inputs: InputItem[] = [IMG, TXT]) {
  const onChange = vi.fn();
  const view = render(
    <App>
      <PromptComposer nodeId="cfg" value={value} inputs={inputs} onChange={onChange} onClose={() => undefined} />
    </App>,
  );
  const area = view.getByRole('textbox');
  return { view, area, onChange };
}

// An image node's run controls, each action a no-op unless given.
function imageExecution(metadata: CanvasNode['metadata'], over: Partial<ComposerExecution> = {}): ComposerExecution {
  const node: CanvasNode = {
    id: 'img',
    type: 'image',
    title: '图',
    position: { x: 0, y: 0 },
    width: 340,
    height: 240,
    metadata,
  };
  return {
    node,
    mode: 'image',
    isRunning: false,
    onParamsChange: () => undefined,
    onResetParams: () => undefined,
    onGenerate: () => undefined,
    onStop: () => undefined,
    onVideoFunctionChange: () => undefined,
    mergeInputs: [],
    onMergeReorder: () => undefined,
    ...over,
  };
}

function caretAt(node: Node, offset: number) {
  const r = document.createRange();
  r.setStart(node, offset);
  r.collapse(true);
  const sel = window.getSelection()!;
  sel.removeAllRanges();
  sel.addRange(r);
}

describe('the area', () => {
  test('the placeholder shows only while the value is blank', () => {
    expect(composer('').view.container.textContent).toContain(PLACEHOLDER);
    cleanup();
    expect(composer('猫').view.container.textContent).not.toContain(PLACEHOLDER);
  });

  test('tokens of inputs become chips, others vanish, and the area reads back as the value', () => {
    const { area } = composer('画 @[node:img-1] 和 @[node:txt-1]\n第二行 @[node:gone]');
    const chips = area.querySelectorAll<HTMLElement>('[data-chip-node]');
    expect([...chips].map((c) => c.dataset.chipNode)).toEqual(['img-1', 'txt-1']);
    expect(chips[0].querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,AA==');
    expect(chips[1].textContent).toBe('一只橘猫');
    expect(chips[1].getAttribute('contenteditable')).toBe('false');
    expect(serialiseArea(area)).toBe('画 @[node:img-1] 和 @[node:txt-1]\n第二行 ');
  });

  test('markup in a value stays text', () => {
    const { area } = composer('<img src=x onerror="window.__pwned=1">');
    expect(area.querySelector('img')).toBeNull();
    expect(area.textContent).toBe('<img src=x onerror="window.__pwned=1">');
  });

  test.each([
    ['paste', (el: HTMLElement) => fireEvent.paste(el, { clipboardData: data() })],
    ['drop', (el: HTMLElement) => fireEvent.drop(el, { dataTransfer: data() })],
  ])('a %s of HTML inserts its plain text only', (_w, act) => {
    const { area, onChange } = composer('前');
    area.focus();
    caretAt(area.firstChild!, 1);
    act(area);
    expect(area.querySelector('b, img')).toBeNull();
    fireEvent.blur(area);
    expect(onChange).toHaveBeenLastCalledWith('前粗体');
  });

  function data() {
    const store: Record<string, string> = {
      'text/html': '<b>粗体</b><img src=x onerror=alert(1)>',
      'text/plain': '粗体',
    };
    return { getData: (t: string) => store[t] ?? '', types: Object.keys(store) };
  }
});

describe('typing in the editor', () => {
  // The editor around one image node's panel, as it holds the document: each write of the nodes
  // renders it and everything under it.
  function editor() {
    const renders = { editor: 0, settings: 0 };
    const renderSettings = vi.fn(() => {
      renders.settings += 1;
      return null;
    });
    const start: CanvasNode[] = [
      { id: 'img', type: 'image', title: '图', position: { x: 0, y: 0 }, width: 340, height: 240, metadata: {} },
      {
        id: 'up',
        type: 'image',
        title: '上游',
        position: { x: -400, y: 0 },
        width: 340,
        height: 240,
        metadata: { content: 'data:image/png;base64,AA==', status: 'success' },
      },
    ];
    const connections = [{ id: 'c', fromNodeId: 'up', toNodeId: 'img' }];
    const runNode = vi.fn();
    function Host() {
      const [nodes, setNodes] = useState(start);
      renders.editor += 1;
      const api = useMemo(
        () =>
          ({
            canvasId: 'c',
            setNodes,
            mirror: { current: { snapshot: { nodes, connections }, generationDefaults: undefined } },
            runNode,
            confirmStop: () => undefined,
            setPanelNode: () => undefined,
            patchNode: () => undefined,
          }) as unknown as EditorApi,
        [nodes],
      );
      return (
        <EditorContext.Provider value={api}>
          <NodePanelLayer
            node={nodes[0]}
            nodes={nodes}
            connections={connections}
            running={false}
            palette={{ node: { text: '#000' } } as never}
            toPatch={() => ({})}
            renderSettings={renderSettings}
          />
          <output data-prompt>{generationPromptOf(nodes[0])}</output>
        </EditorContext.Provider>
      );
    }
    const view = render(
      <App>
        <Host />
      </App>,
    );
    const area = view.getByRole('textbox');
    const stored = () => view.container.querySelector('[data-prompt]')?.textContent;
    return { view, area, renders, runNode, stored };
  }

  test('a key renders neither the editor nor the model and settings controls; the prompt goes in once typing rests', async () => {
    const { area, renders, stored } = editor();
    area.focus();
    const before = { ...renders };
    let typed = '';
    for (const ch of '一只趴在窗台上的猫') {
      typed += ch;
      area.replaceChildren(document.createTextNode(typed));
      caretAt(area.firstChild!, typed.length);
      fireEvent.input(area);
    }
    expect(renders).toEqual(before);
    expect(stored()).toBe('');
    await vi.waitFor(() => expect(stored()).toBe(typed), { timeout: 10_000 });
    // one write: the editor once, the controls once for the node that changed
    expect(renders.editor).toBe(before.editor + 1);
  });

  // The prompt reaching the node re-renders the panel with new inputs; the open menu stays.
  test('an "@" menu open when the prompt goes in stays open and its pick works', async () => {
    const { area, stored } = editor();
    area.focus();
    area.replaceChildren(document.createTextNode('@'));
    caretAt(area.firstChild!, 1);
    fireEvent.input(area);
    const menu = () => document.querySelector('[data-canvas-resource-mention-menu]');
    await vi.waitFor(() => expect(menu()?.textContent).toContain('图片1'));
    await vi.waitFor(() => expect(stored()).toBe('@'), { timeout: 10_000 });
    expect(menu()?.textContent).toContain('图片1');
    fireEvent.pointerDown(menu()!.querySelector('[role="option"]')!);
    expect(area.querySelector('[data-chip-node="up"]')).not.toBeNull();
    await vi.waitFor(() => expect(stored()).toBe('@[node:up] '), { timeout: 10_000 });
  });

  test('the key that fills or empties the prompt renders only what shows it', () => {
    const execution = imageExecution({});
    const view = render(
      <App>
        <PromptComposer
          nodeId="img"
          value=""
          inputs={[]}
          onChange={vi.fn()}
          onClose={() => undefined}
          execution={execution}
        />
      </App>,
    );
    const area = view.getByRole('textbox');
    const shown = () => ({
      placeholder: view.container.textContent?.includes(PLACEHOLDER),
      optimise: view.queryByRole('button', { name: OPTIMISE }) !== null,
      inspire: view.queryByRole('button', { name: INSPIRE }) !== null,
      run: !view.getByRole('button', { name: '生成' }).hasAttribute('disabled'),
    });
    const empty = { placeholder: true, optimise: false, inspire: true, run: false };
    expect(shown()).toEqual(empty);
    area.focus();
    const before = previews.renders;
    const type = (text: string) => {
      area.replaceChildren(document.createTextNode(text));
      caretAt(area.firstChild!, text.length);
      fireEvent.input(area);
    };
    type('猫');
    expect(shown()).toEqual({ placeholder: false, optimise: true, inspire: false, run: true });
    type('猫 ');
    type(' ');
    expect(shown()).toEqual(empty);
    expect(previews.renders).toBe(before);
  });

  test('leaving the field or running writes what was typed at once', () => {
    const { area, stored, runNode, view } = editor();
    area.focus();
    area.replaceChildren(document.createTextNode('海边'));
    caretAt(area.firstChild!, 2);
    fireEvent.input(area);
    fireEvent.blur(area);
    expect(stored()).toBe('海边');
    area.focus();
    area.replaceChildren(document.createTextNode('海边日落'));
    caretAt(area.firstChild!, 4);
    fireEvent.input(area);
    fireEvent.click(view.getByRole('button', { name: '生成' }));
    expect(stored()).toBe('海边日落');
    expect(runNode).toHaveBeenCalledWith('img', 'image', '海边日落');
  });
});

describe('Backspace and Delete next to a chip', () => {
  // value, where the caret goes (child index and offset), key, value reported
  test.each<[string, string, (area: HTMLElement) => [Node, number], string]>([
    ['right after a chip and a space', 'Backspace', (a) => [a.childNodes[2], 1], 'A  B'],
    ['right after a chip', 'Backspace', (a) => [a.childNodes[2], 0], 'A  B'],
    ['right before a chip, across a space', 'Delete', (a) => [a.childNodes[0], 2], 'A  B'],
  ])('%s removes the whole chip', async (_w, key, where, want) => {
    const { area, onChange } = composer('A @[node:txt-1] B');
    area.focus();
    const [n, o] = where(area);
    caretAt(n, o);
    fireEvent.keyDown(area, { key });
    await act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
    expect(area.querySelector('[data-chip-node]')).toBeNull();
    fireEvent.blur(area);
    expect(onChange).toHaveBeenLastCalledWith(want);
  });

  test('inside plain text it is left to the browser', () => {
    const { area, onChange } = composer('AB @[node:txt-1]');
    area.focus();
    caretAt(area.childNodes[0], 1);
    const e = fireEvent.keyDown(area, { key: 'Backspace' });
    expect(e).toBe(true);
    expect(area.querySelector('[data-chip-node]')).not.toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe('completion after "@"', () => {
  test.each([
    ['画@', ''],
    ['画 @猫', '猫'],
    ['@a b', null],
    ['a@b@', ''],
    ['无', null],
  ])('%j asks for %j', (before, want) => {
    expect(completionQuery(before)).toBe(want);
  });

  test('typing "@" and a character narrows the list; a pick inserts the chip and a space', async () => {
    const { area, onChange } = composer('');
    area.focus();
    area.replaceChildren(document.createTextNode('画@橘'));
    caretAt(area.firstChild!, 3);
    fireEvent.input(area);
    const menu = await vi.waitFor(() => {
      const m = document.querySelector('[data-canvas-resource-mention-menu]');
      if (!m) throw new Error('no menu');
      return m;
    });
    const rows = menu.querySelectorAll('[role="option"]');
    expect(rows.length).toBe(1);
    expect(rows[0].textContent).toContain('文本1');
    fireEvent.pointerDown(rows[0]);
    // the pick reaches the node once typing rests
    await vi.waitFor(() => expect(onChange).toHaveBeenLastCalledWith('画@[node:txt-1] '), { timeout: 10_000 });
  });

  test('with no inputs "@" opens nothing', () => {
    const { area } = composer('', []);
    area.focus();
    area.replaceChildren(document.createTextNode('@'));
    caretAt(area.firstChild!, 1);
    fireEvent.input(area);
    expect(document.querySelector('[data-canvas-resource-mention-menu]')).toBeNull();
  });
});

describe('optimiser rules', () => {
  test.each([
    ['```\n提示词：一只猫\n```', '一只猫'],
    ['Prompt: "a cat"', 'a cat'],
    ['优化后的提示词:「雨夜」', '雨夜'],
    ['  “晨光”  ', '晨光'],
    ['PROMPT：x', 'x'],
    ['', ''],
  ])('%j cleans to %j', (answer, want) => {
    expect(cleanAnswer(answer)).toBe(want);
  });

  test('mentions the answer dropped go back at its end', () => {
    const prev = '@[node:a] 和 @[node:b] 与 @[node:c]';
    expect(restoreMentions(prev, '只剩 @[node:a]  ')).toEqual({
      text: '只剩 @[node:a] @[node:b] @[node:c]',
      restored: 2,
    });
    expect(restoreMentions(prev, prev)).toEqual({ text: prev, restored: 0 });
  });

  test('the messages carry the material list and the prompt', () => {
    const long = { ...TXT2, text: '长'.repeat(700) };
    const [system, user] = optimiserMessages('画猫', [IMG, TXT, long], 'image');
    expect(system.content.split('\n')[0]).toBe('你是提示词优化助手。');
    expect(system.content).toContain('@[node:...]');
    expect(user.content).toContain(
      '已连接的素材:\n- 图片1「猫」 @[node:img-1]\n- 文本1「说明」 @[node:txt-1]:一只橘猫',
    );
    expect(user.content).toContain(`- 文本2「风格」 @[node:txt-2]:${'长'.repeat(600)}…`);
    expect(user.content.endsWith('\n\n请优化下面的提示词:\n画猫')).toBe(true);
    const [sys2, user2] = optimiserMessages(' ', [TXT], 'generic');
    expect(sys2.content.startsWith('你是提示词创作助手。')).toBe(true);
    expect(user2.content.endsWith('\n\n当前还没有提示词。请基于以上素材,写一段完整、可直接用于生成的提示词。')).toBe(
      true,
    );
  });
});

describe('optimiser outcomes', () => {
  function job(over: Partial<OptimiseJob>) {
    const notify = { info: vi.fn(), warning: vi.fn(), error: vi.fn() };
    const texts: string[] = [];
    const j: OptimiseJob = {
      nodeId: `n-${Math.random()}`,
      value: '画 @[node:a] @[node:b]',
      inputs: [TXT],
      mode: 'image',
      textModel: 'default::gpt-5.5',
      onText: (t) => texts.push(t),
      signal: new AbortController().signal,
      notify,
      ...over,
    };
    return { j, notify, texts };
  }

  test('nothing to work on, or no text model: a message and no call', async () => {
    const chat = vi.fn();
    const a = job({ value: ' ', inputs: [], chat });
    await optimisePrompt(a.j);
    expect(a.notify.info).toHaveBeenCalledWith(NOTHING_TO_OPTIMISE);
    const b = job({ textModel: '', chat });
    await optimisePrompt(b.j);
    expect(b.notify.error).toHaveBeenCalledWith(NO_TEXT_MODEL);
    expect(chat).not.toHaveBeenCalled();
  });

  test('streamed parts show as they come; lost mentions are re-appended; the old text is kept', async () => {
    const chat = vi.fn(async (model: string, _m: unknown[], onText: (t: string) => void) => {
      expect(model).toBe('gpt-5.5');
      onText('提示词：');
      onText('提示词：雨中的猫 @[node:a]');
      return '提示词：雨中的猫 @[node:a]';
    });
    const { j, notify, texts } = job({ chat });
    await optimisePrompt(j);
    expect(texts).toEqual(['提示词：', '提示词：雨中的猫 @[node:a]', '雨中的猫 @[node:a] @[node:b]']);
    expect(notify.warning).toHaveBeenCalledWith('优化时丢失了 1 个 @ 引用,已补回到末尾');
    expect(backupOf(j.nodeId)).toBe('画 @[node:a] @[node:b]');
  });

  test('an empty answer restores the prompt', async () => {
    const { j, notify, texts } = job({ chat: vi.fn(async () => '  ') });
    await optimisePrompt(j);
    expect(texts.at(-1)).toBe(j.value);
    expect(notify.warning).toHaveBeenCalledWith(EMPTY_ANSWER);
  });

  test('a failure restores the prompt and says why', async () => {
    const chat = vi.fn(async (_m: string, _x: unknown[], onText: (t: string) => void) => {
      onText('半截');
      throw new Error('余额不足');
    });
    const { j, notify, texts } = job({ chat });
    await optimisePrompt(j);
    expect(texts.at(-1)).toBe(j.value);
    expect(notify.error).toHaveBeenCalledWith('优化失败:余额不足');
    expect(backupOf(j.nodeId)).toBeUndefined();
  });

  test('an abort keeps the partial text and the backup', async () => {
    const controller = new AbortController();
    const chat = vi.fn(async (_m: string, _x: unknown[], onText: (t: string) => void) => {
      onText('半截');
      controller.abort();
      throw new DOMException('aborted', 'AbortError');
    });
    const { j, notify, texts } = job({ chat, signal: controller.signal });
    await optimisePrompt(j);
    expect(texts.at(-1)).toBe('半截');
    expect(notify.error).not.toHaveBeenCalled();
    expect(backupOf(j.nodeId)).toBe(j.value);
  });
});

// The run button sits on the canvas plane under the pointer that presses it: its tip closes at
// the press and no tip opens over the plane while the run starts (nor as it is stopped).
describe('the run button', () => {
  afterEach(() => vi.useRealTimers());
  const shownTips = () =>
    [...document.querySelectorAll('.ant-tooltip')]
      .filter((t) => !t.classList.contains('ant-tooltip-hidden'))
      .map((t) => t.textContent);
  const base = imageExecution({ generation: { prompt: '猫', paramsOverride: {} } });
  const notBlank = new BlankFlag(false);
  function Host() {
    const [isRunning, setRunning] = useState(false);
    const execution: ComposerExecution = {
      ...base,
      isRunning,
      onGenerate: () => setRunning(true),
      onStop: () => setRunning(false),
    };
    return <ExecutionStrip execution={execution} blank={notBlank} inputCount={0} />;
  }

  test('hovered it shows its tip; pressed, the run starts and no tip is drawn until the pointer leaves', () => {
    vi.useFakeTimers();
    const view = render(
      <App>
        <Host />
      </App>,
    );
    const advance = () => act(() => void vi.advanceTimersByTime(1000));
    const run = view.getByRole('button', { name: '生成' });
    fireEvent.mouseEnter(run);
    advance();
    expect(shownTips()).toEqual(['生成']);
    for (const [label, next] of [
      ['生成', '停止生成'],
      ['停止生成', '生成'],
    ]) {
      const button = view.getByRole('button', { name: label });
      fireEvent.pointerDown(button);
      fireEvent.click(button);
      advance();
      expect(view.getByRole('button', { name: next })).toBe(button);
      fireEvent.mouseEnter(button);
      advance();
      expect(shownTips()).toEqual([]);
    }
  });
});
