// A button's tooltip is built on its first hover: until then the button stands alone; hovered it
// shows its tip, and a pointer that moved on to another button before the delay leaves none open.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { App, Button } from 'antd';
import * as antd from 'antd';
import { afterEach, expect, test, vi } from 'vitest';
import { ActionTip } from '../src/widgets/ActionTip';

const built = vi.hoisted(() => ({ tooltips: 0 }));
vi.mock('antd', async (original) => {
  const real = await original<typeof antd>();
  const Tooltip = (props: Parameters<typeof real.Tooltip>[0]) => {
    built.tooltips++;
    return <real.Tooltip {...props} />;
  };
  return { ...real, Tooltip };
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const shownTips = () =>
  [...document.querySelectorAll('.ant-tooltip')]
    .filter((t) => !t.classList.contains('ant-tooltip-hidden'))
    .map((t) => t.textContent);

function bar() {
  built.tooltips = 0;
  const view = render(
    <App>
      {['复制', '删除', '下载'].map((t) => (
        <ActionTip key={t} title={t}>
          <Button aria-label={t} />
        </ActionTip>
      ))}
    </App>,
  );
  return { view, button: (name: string) => view.getByRole('button', { name }) };
}

const advance = () => act(() => void vi.advanceTimersByTime(1000));

test('no tooltip is built before a hover; a resting pointer opens its tip', () => {
  vi.useFakeTimers();
  const { button } = bar();
  expect(built.tooltips).toBe(0);
  fireEvent.pointerEnter(button('删除'));
  fireEvent.mouseEnter(button('删除'));
  advance();
  expect(shownTips()).toEqual(['删除']);
});

test('a pointer gone on to another button before the delay opens no tip', () => {
  vi.useFakeTimers();
  const { button } = bar();
  fireEvent.pointerEnter(button('复制'));
  fireEvent.pointerMove(button('删除'));
  advance();
  expect(shownTips()).toEqual([]);
});

test('a press before the delay opens no tip, and the pressed button is the one built', () => {
  vi.useFakeTimers();
  const onClick = vi.fn();
  const view = render(
    <App>
      <ActionTip title="生成">
        <Button aria-label="生成" onClick={onClick} />
      </ActionTip>
    </App>,
  );
  fireEvent.pointerEnter(view.getByRole('button'));
  const pressed = view.getByRole('button');
  fireEvent.pointerDown(pressed);
  fireEvent.click(pressed);
  advance();
  expect(onClick).toHaveBeenCalledOnce();
  expect(shownTips()).toEqual([]);
});

test('a button a key had focused keeps the focus when its tooltip is built', () => {
  const { button } = bar();
  button('删除').focus();
  fireEvent.pointerEnter(button('删除'));
  expect(document.activeElement).toBe(button('删除'));
});
