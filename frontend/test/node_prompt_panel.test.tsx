import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import type { CanvasNode, NodeMetadata } from '../src/canvas/types';
import { GENERATE_TEXT, NodePromptPanel, PLACEHOLDERS, STOP_TEXT } from '../src/editor/panel/NodePromptPanel';

afterEach(cleanup);

const node = (id: string, type: string, metadata: NodeMetadata = {}): CanvasNode => ({
  id,
  type,
  title: id,
  position: { x: 0, y: 0 },
  width: 340,
  height: 240,
  metadata: { status: 'idle', ...metadata },
});

function setup(n: CanvasNode, running = false) {
  const handlers = {
    onPromptChange: vi.fn(),
    onSettingsChange: vi.fn(),
    onGenerate: vi.fn(),
    onStop: vi.fn(),
  };
  const view = render(
    <NodePromptPanel node={n} running={running} references={[]} toPatch={(_m, f, v) => ({ [f]: v })} {...handlers} />,
  );
  return { ...handlers, view };
}

const field = () => document.querySelector('.mention-field') as HTMLDivElement;
function typeInto(text: string) {
  act(() => {
    field().replaceChildren(document.createTextNode(text));
    fireEvent.input(field());
  });
}

describe('node prompt panel', () => {
  test('an empty image node takes the typed prompt once typing rests; generate sends the trimmed prompt', async () => {
    const h = setup(node('img', 'image'));
    expect(screen.getByRole('button', { name: GENERATE_TEXT })).toHaveProperty('disabled', true);
    expect(document.querySelector('.mention-field-placeholder')?.textContent).toBe(PLACEHOLDERS.image);
    typeInto('  一只猫 ');
    expect(h.onPromptChange).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(h.onPromptChange).toHaveBeenLastCalledWith('img', '  一只猫 '), { timeout: 10_000 });
    expect(h.onPromptChange).toHaveBeenCalledTimes(1);
    typeInto('两只猫');
    fireEvent.click(screen.getByRole('button', { name: GENERATE_TEXT }));
    // the run goes with the prompt written first
    expect(h.onPromptChange).toHaveBeenLastCalledWith('img', '两只猫');
    expect(h.onGenerate).toHaveBeenCalledWith('img', 'image', '两只猫');
  });

  test('a key renders nothing of the panel; filling or emptying the prompt renders the placeholder and the button', () => {
    let commits = 0;
    render(
      <Profiler id="panel" onRender={() => (commits += 1)}>
        <NodePromptPanel
          node={node('img', 'image')}
          running={false}
          references={[]}
          toPatch={(_m, f, v) => ({ [f]: v })}
          onPromptChange={vi.fn()}
          onSettingsChange={vi.fn()}
          onGenerate={vi.fn()}
          onStop={vi.fn()}
        />
      </Profiler>,
    );
    const button = () => screen.getByRole<HTMLButtonElement>('button', { name: GENERATE_TEXT });
    const placeholder = () => document.querySelector('.mention-field-placeholder') !== null;
    typeInto('一');
    expect([placeholder(), button().disabled]).toEqual([false, false]);
    const filled = commits;
    typeInto('一只');
    typeInto('一只猫');
    expect(commits).toBe(filled);
    typeInto('');
    expect([placeholder(), button().disabled]).toEqual([true, true]);
  });

  test('with content, an image keeps its stored prompt: the typed change is the panel own', () => {
    const h = setup(node('img', 'image', { content: 'blob:x', prompt: '旧提示' }));
    expect(readShown()).toBe('旧提示');
    typeInto('换成夜景');
    expect(h.onPromptChange).not.toHaveBeenCalled();
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(h.onGenerate).toHaveBeenCalledWith('img', 'image', '换成夜景');
  });

  test.each([
    ['text', {}, 'text', PLACEHOLDERS.text],
    ['text', { content: '已有文字' }, 'text', PLACEHOLDERS.textEdit],
    ['video', {}, 'video', PLACEHOLDERS.video],
    ['audio', {}, 'audio', PLACEHOLDERS.audio],
    ['model3d', {}, 'image', PLACEHOLDERS.image],
  ])('a %s node %o runs in mode %s', (type, metadata, mode, placeholder) => {
    const h = setup(node('n', type, metadata));
    expect(document.querySelector('[data-panel-mode]')?.getAttribute('data-panel-mode')).toBe(mode);
    expect(document.querySelector('.mention-field-placeholder')?.textContent).toBe(placeholder);
    typeInto('写点什么');
    fireEvent.click(screen.getByRole('button', { name: GENERATE_TEXT }));
    expect(h.onGenerate).toHaveBeenCalledWith('n', mode, '写点什么');
  });

  test('while running the button is the stop, even with a blank prompt; Enter starts nothing', () => {
    const h = setup(node('img', 'image'), true);
    fireEvent.keyDown(field(), { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: STOP_TEXT }));
    expect(h.onStop).toHaveBeenCalledWith('img');
    expect(h.onGenerate).not.toHaveBeenCalled();
  });

  test('another node shown takes its own prompt', () => {
    const h = setup(node('a', 'image', { prompt: '甲' }));
    expect(readShown()).toBe('甲');
    h.view.rerender(
      <NodePromptPanel
        node={node('b', 'image', { prompt: '乙' })}
        running={false}
        references={[]}
        toPatch={(_m, f, v) => ({ [f]: v })}
        onPromptChange={h.onPromptChange}
        onSettingsChange={h.onSettingsChange}
        onGenerate={h.onGenerate}
        onStop={h.onStop}
      />,
    );
    expect(readShown()).toBe('乙');
  });
});

function readShown(): string {
  return field().textContent?.replaceAll('\ufeff', '') ?? '';
}
