// Buttons on the canvas plane (node cards and node panels) press without the kit's click wave:
// its 2 s fade repaints the plane on every frame while a run has only just started.
import { cleanup, render } from '@testing-library/react';
import { ConfigProvider } from 'antd';
import { useContext, type ReactNode } from 'react';
import { afterEach, expect, test } from 'vitest';
import '../src/canvas';
import { NodeLayer } from '../src/canvas/nodes';
import { NodePanelBox } from '../src/widgets/NodePanelBox';
import { viewHandlers, viewNode } from './node_view_fixture';

afterEach(cleanup);

// What the kit's buttons in this place are told about their wave.
function WaveProbe() {
  const { wave } = useContext(ConfigProvider.ConfigContext);
  return <span data-wave={wave?.disabled ? 'off' : 'on'} />;
}

const card = viewNode('c', 'config', { status: 'loading' });
test.each<[string, () => ReactNode]>([
  [
    'a node card',
    () => (
      <NodeLayer
        nodes={[card]}
        all={[card]}
        selection={new Set()}
        handlers={{ ...viewHandlers(), renderContent: () => <WaveProbe /> }}
      />
    ),
  ],
  [
    'a node panel',
    () => (
      <NodePanelBox nodeId="c" box={{ x: 0, y: 0, width: 340, height: 240 }} width={600} color="#000">
        <WaveProbe />
      </NodePanelBox>
    ),
  ],
])('%s draws its buttons without the click wave', (_what, draw) => {
  const view = render(<>{draw()}</>);
  expect(view.container.querySelector('[data-wave]')?.getAttribute('data-wave')).toBe('off');
});
