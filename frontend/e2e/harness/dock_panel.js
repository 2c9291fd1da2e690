// A page for the browser test of the coding dock: the real panel beside a stand-in canvas, laid
// out as the editor lays them out, driven by the test through `window.harness`.
import { createElement as h } from 'react';
import { createRoot } from 'react-dom/client';
import { ConfigProvider } from 'antd';
import { CodingDockPanel } from '../../src/shell/CodingDockPanel.tsx';
import { useCodingDockStore, waitPublished } from '../../src/shell/coding_dock_store.ts';
import '../../src/canvas/surface/surface.css';
import '../../src/editor/editor.css';

const harness = {
  begin: () => useCodingDockStore.getState().begin(),
  status: () => useCodingDockStore.getState().status,
  waitPublished: (limit) => waitPublished(limit),
};
window.harness = harness;

createRoot(document.getElementById('root')).render(
  h(
    ConfigProvider,
    { button: { autoInsertSpace: false } },
    h(
      'div',
      { className: 'canvas-editor' },
      h('div', { className: 'canvas-surface', id: 'canvas' }),
      h(CodingDockPanel),
    ),
  ),
);
