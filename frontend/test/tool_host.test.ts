// The agent's tool host sits below the router: it moves the page only through the navigation
// the application root hands it.
import { expect, test, vi } from 'vitest';
import { createToolHost, setToolNavigator } from '../src/agent/tool_host';

test('navigate goes through the navigation handed in, the latest one', () => {
  const host = createToolHost();
  const first = vi.fn();
  const second = vi.fn();
  setToolNavigator(first);
  host.navigate('/canvas/c1');
  setToolNavigator(second);
  host.navigate('/canvas/c2');
  expect(first.mock.calls).toEqual([['/canvas/c1']]);
  expect(second.mock.calls).toEqual([['/canvas/c2']]);
});
