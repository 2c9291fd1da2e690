// The editor of one stored canvas, opened as the page opens it, with its panel open on one node.
import { act, render, waitFor, within } from '@testing-library/react';
import { App } from 'antd';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { expect, vi } from 'vitest';
import { emptyDocument } from '../src/canvas/document';
import type { CanvasNode, Connection } from '../src/canvas/types';
import { CanvasEditor } from '../src/editor/CanvasEditor';
import { EditorController } from '../src/editor/editor_controller';
import { useCanvasStore } from '../src/stores/canvas_store';

export const card = (id: string, type: string, x: number, metadata: CanvasNode['metadata'] = {}): CanvasNode => ({
  id,
  type,
  title: id,
  position: { x, y: 0 },
  width: 340,
  height: 240,
  metadata,
});

export async function openEditorOn(nodes: CanvasNode[], connections: Connection[], panelNode: string) {
  const mount = vi.spyOn(EditorController.prototype, 'mount');
  useCanvasStore.setState({ hydrated: true, projects: [{ ...emptyDocument('c1', '画布'), nodes, connections }] });
  const router = createMemoryRouter([{ path: '/canvas/:id', element: <CanvasEditor id="c1" /> }], {
    initialEntries: ['/canvas/c1'],
  });
  const view = render(
    <App>
      <RouterProvider router={router} />
    </App>,
  );
  await waitFor(() => expect(view.container.querySelectorAll('[data-node-id]')).toHaveLength(nodes.length));
  const ctl = mount.mock.contexts[0] as EditorController;
  act(() => ctl.openPanel(panelNode));
  const panel = () => view.container.querySelector<HTMLElement>('[data-canvas-node-panel]')!;
  await waitFor(() => within(panel()).getByRole('button', { name: '生成' }));
  return { ctl, view, panel };
}
