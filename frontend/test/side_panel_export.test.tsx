// "导出选中" in the side panel's canvas tab: what it says after the save dialog is answered.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { afterEach, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import type { CanvasNode } from '../src/canvas/types';

const saved = vi.hoisted(() => ({ answer: true, calls: [] as string[][] }));
vi.mock('../src/templates/package', async (original) => ({
  ...(await original<typeof import('../src/templates/package')>()),
  exportCanvasElements: async (nodes: readonly CanvasNode[]) => {
    saved.calls.push(nodes.map((n) => n.id));
    return saved.answer;
  },
}));

const { SidePanel, EXPORT, EXPORTED, SELECT } = await import('../src/side_panel/SidePanel');

const node = (id: string, title: string): CanvasNode => ({
  id,
  type: 'text',
  title,
  position: { x: 0, y: 0 },
  width: 100,
  height: 100,
  metadata: {},
});

afterEach(() => {
  cleanup();
  saved.calls.length = 0;
});

describe('exporting picked elements', () => {
  test.each([
    ['a chosen file', true, true],
    ['a cancelled dialog', false, false],
  ])('%s: told as exported only when saved', async (_, answer, told) => {
    saved.answer = answer;
    render(
      <AntApp>
        <SidePanel
          nodes={[node('a', '开场'), node('b', '结尾')]}
          selected={new Set()}
          focusNode={() => {}}
          target={{ projectId: null, insert: () => {} } as never}
        />
      </AntApp>,
    );
    fireEvent.click(screen.getByRole('button', { name: SELECT }));
    fireEvent.click(await screen.findByText('开场'));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: EXPORT }));
    });
    expect(saved.calls).toEqual([['a']]);
    await act(async () => {});
    expect(screen.queryByText(EXPORTED(1)) !== null).toBe(told);
    // after a cancel the pick is still there to try again
    expect(screen.queryByRole('button', { name: EXPORT }) !== null).toBe(!told);
  });
});
