// A run's start and end change only what shows them: the open panel's run button and the config
// card's, never a render of the whole editor (every card of the canvas would be looked at again).
import { act, cleanup, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import '../src/canvas';
import { GENERATE_TEXT, STOP_TEXT } from '../src/canvas/nodes/config/config_card';
import { EditorController } from '../src/editor/editor_controller';
import { useCanvasStore } from '../src/stores/canvas_store';
import { card, openEditorOn } from './editor_fixture';

// one call a render of the editor: it asks once whether the canvas is worked in director mode
const editorRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock('../src/editor/use_director_mode', async (original) => {
  const real = await original<typeof import('../src/editor/use_director_mode')>();
  return {
    ...real,
    useDirectorMode: (...args: Parameters<typeof real.useDirectorMode>) => {
      editorRenders.count++;
      return real.useDirectorMode(...args);
    },
  };
});

const canvasInitial = useCanvasStore.getState();
beforeEach(() => useCanvasStore.setState(canvasInitial, true));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const openEditor = () =>
  openEditorOn([card('img', 'image', 0), card('cfg', 'config', 400, { configMode: 'text' })], [], 'img');

// what a run's start and end write: the node shown as running and the registry's runs in flight;
// whether the config card runs too
test.each<[string, (ctl: EditorController, on: boolean) => void, boolean]>([
  ['the running node', (ctl, on) => ctl.set('runningNode', on ? 'img' : null), false],
  ['runs in flight', (ctl, on) => ctl.set('runningNodes', new Set(on ? ['img', 'cfg'] : [])), true],
])('%s: shown by the panel and the cards, never by a render of the editor', async (_, mark, cardRuns) => {
  const { ctl, view, panel } = await openEditor();
  const card = () => within(view.container.querySelector<HTMLElement>('[data-node-id="cfg"]')!);
  // what the opening left to do is done first; the marks are then counted alone
  await act(async () => undefined);
  const before = editorRenders.count;
  act(() => mark(ctl, true));
  expect(editorRenders.count).toBe(before);
  within(panel()).getByRole('button', { name: '停止生成' });
  expect(card().queryByText(STOP_TEXT) !== null).toBe(cardRuns);
  act(() => mark(ctl, false));
  expect(editorRenders.count).toBe(before);
  within(panel()).getByRole('button', { name: '生成' });
  card().getByRole('button', { name: GENERATE_TEXT });
});
