// The chooser a double click on the plane opens lists each type with its icon, title and use.
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import '../src/canvas';
import { allNodeTypes, registerNodeTypes, unregisterNodeSource } from '../src/canvas/node_types';
import { NodeChooser } from '../src/editor/tools/ToolOverlays';

afterEach(() => {
  cleanup();
  unregisterNodeSource('test-plugin');
});

const chooser = () =>
  render(
    <NodeChooser
      at={{ x: 0, y: 0 }}
      viewport={{ x: 0, y: 0, k: 1 }}
      onChoose={() => undefined}
      onClose={() => undefined}
    />,
  );
const entry = (type: string) => document.querySelector(`[data-node-chooser] [data-node-type="${type}"]`);

describe('node chooser', () => {
  test('every type offered for creation shows an icon, its title and a description', () => {
    chooser();
    const offered = allNodeTypes().filter((d) => d.showInCreateMenu !== false);
    expect(offered.map((d) => d.type)).toEqual(['text', 'image', 'video', 'audio', 'model3d', 'group']);
    for (const d of offered) {
      const e = entry(d.type)!;
      expect(e.querySelector('.canvas-tool-menu-icon svg'), `${d.type} icon`).toBeTruthy();
      expect(e.querySelector('.canvas-tool-menu-label')!.textContent).toBe(d.title);
      expect(
        (e.querySelector('.canvas-tool-menu-desc')?.textContent ?? '').length,
        `${d.type} description`,
      ).toBeGreaterThan(3);
    }
    expect(screen.getAllByRole('menuitem')).toHaveLength(offered.length);
  });

  test("a plugin's text icon shows as given; a type without icon or description still lines up", () => {
    registerNodeTypes(
      [
        { type: 'x-emoji', title: '表情', icon: '🎲', defaultSize: { width: 200, height: 100 }, defaultMetadata: {} },
        { type: 'x-bare', title: '空白', defaultSize: { width: 200, height: 100 }, defaultMetadata: {} },
      ],
      'test-plugin',
    );
    chooser();
    expect(entry('x-emoji')!.querySelector('.canvas-tool-menu-icon')!.textContent).toBe('🎲');
    expect(entry('x-bare')!.querySelector('.canvas-tool-menu-icon svg')).toBeTruthy();
    expect(entry('x-bare')!.querySelector('.canvas-tool-menu-desc')).toBeNull();
  });
});
