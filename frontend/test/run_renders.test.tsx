// What a change of the canvas draws: a change of a node that the tool bar, the open panel and the
// side panel's controls do not show renders none of them.
import { act, cleanup, waitFor } from '@testing-library/react';
import { createElement, memo, type ComponentProps, type ReactNode } from 'react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import '../src/canvas';
import { EditorController } from '../src/editor/editor_controller';
import { useCanvasStore } from '../src/stores/canvas_store';
import { card, openEditorOn } from './editor_fixture';

const renders = vi.hoisted(() => ({ editor: 0, toolbar: 0, panel: 0, tabs: 0 }));

// each render of a view counted inside it (within its memo, if it has one), so a skipped render
// counts nothing
function counted<P extends object>(real: unknown, key: keyof typeof renders) {
  const m = real as { type?: (p: P) => ReactNode; compare?: (a: P, b: P) => boolean };
  const inner = m.type ?? (real as (p: P) => ReactNode);
  const view = (p: P) => {
    renders[key]++;
    return inner(p);
  };
  return m.type ? memo(view, m.compare) : view;
}
// one call a render of the editor: it asks once whether the canvas is worked in director mode
vi.mock('../src/editor/use_director_mode', async (original) => {
  const real = await original<typeof import('../src/editor/use_director_mode')>();
  return {
    ...real,
    useDirectorMode: (...args: Parameters<typeof real.useDirectorMode>) => {
      renders.editor++;
      return real.useDirectorMode(...args);
    },
  };
});
vi.mock('../src/editor/toolbar/NodeToolbar', async (original) => {
  const real = await original<typeof import('../src/editor/toolbar/NodeToolbar')>();
  return { ...real, NodeToolbar: counted(real.NodeToolbar, 'toolbar') };
});
vi.mock('../src/editor/panel/NodePanelLayer', async (original) => {
  const real = await original<typeof import('../src/editor/panel/NodePanelLayer')>();
  return { ...real, NodePanelLayer: counted(real.NodePanelLayer, 'panel') };
});
// the side panel's tabs hold its search, filters and assets
vi.mock('antd', async (original) => {
  const real = await original<typeof import('antd')>();
  const Tabs = (p: ComponentProps<typeof real.Tabs>) => {
    renders.tabs++;
    return createElement(real.Tabs, p);
  };
  return { ...real, Tabs };
});
const canvasInitial = useCanvasStore.getState();
beforeEach(() => useCanvasStore.setState(canvasInitial, true));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// an empty image node with its panel open and its tool bar shown; a text card feeds it, another
// stands apart
async function openEditor() {
  const nodes = [
    card('img', 'image', 0),
    card('input', 'text', -400, { content: '窗台' }),
    card('apart', 'text', 400, { content: '别的卡片' }),
  ];
  const opened = await openEditorOn(nodes, [{ id: 'l1', fromNodeId: 'input', toNodeId: 'img' }], 'img');
  act(() => opened.ctl.select(['img']));
  const { container } = opened.view;
  await waitFor(() => expect(container.querySelector('[data-node-toolbar="img"]')).not.toBeNull());
  expect(container.querySelector('[data-side-panel]')).not.toBeNull();
  // what the opening left to do is done first
  await act(async () => undefined);
  return opened;
}

const since = (before: typeof renders) =>
  Object.fromEntries(Object.entries(renders).map(([k, v]) => [k, v - before[k as keyof typeof renders]]));

const edit = (ctl: EditorController, id: string, content: string) =>
  act(() => ctl.setNodes((list) => list.map((n) => (n.id === id ? { ...n, metadata: { content } } : n))));

// whether the open panel reads the changed node
test.each([
  ['a card standing apart', 'apart', 0],
  ["the panel's input", 'input', 1],
])('a change of %s: no tool bar or side panel controls drawn again; the panel as it reads it', async (_, id, panel) => {
  const { ctl } = await openEditor();
  const before = { ...renders };
  edit(ctl, id, '改了');
  await act(async () => undefined);
  expect(since(before)).toEqual({ editor: 1, toolbar: 0, panel, tabs: 0 });
});
