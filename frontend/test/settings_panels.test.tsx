// The settings panels in the page: corrections are asked for once, only when they change a
// value; picks report (field, value); the buttons open their panel in a popover.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import {
  AudioSettingsPanel,
  ImageSettingsButton,
  ImageSettingsPanel,
  VideoSettingsPanel,
} from '../src/generation/settings';
import type { SettingsConfig } from '../src/generation/settings';
import { configWith } from './settings_fixture';

afterEach(cleanup);

const button = (name: string | RegExp) => screen.getByRole('button', { name });

test('a count above the model limit is corrected once; a parent that does not take it is not asked again', () => {
  const onChange = vi.fn();
  const config = configWith('image', { max_n: 4, transparent: true }, { count: '8' });
  const view = render(<ImageSettingsPanel config={config} onChange={onChange} />);
  expect(onChange.mock.calls).toEqual([['count', '4']]);
  view.rerender(<ImageSettingsPanel config={{ ...config }} onChange={() => void onChange('again')} />);
  expect(onChange).toHaveBeenCalledTimes(1);
  view.rerender(<ImageSettingsPanel config={{ ...config, count: '4' }} onChange={onChange} />);
  expect(onChange).toHaveBeenCalledTimes(1);
  // the quick counts follow the model's most
  expect(screen.getAllByRole('button', { name: /^\d+ 张$/ }).map((b) => b.textContent)).toEqual([
    '1 张',
    '2 张',
    '3 张',
    '4 张',
  ]);
  fireEvent.click(button('2 张'));
  expect(onChange).toHaveBeenLastCalledWith('count', '2');
});

test('switching to a model without transparency clears a transparent background', () => {
  const onChange = vi.fn();
  const config: SettingsConfig = {
    ...configWith('image', { transparent: true }, { background: 'transparent' }),
  };
  config.channels[0].models.push({ name: 'plain', capability: 'image', limits: {} });
  const view = render(<ImageSettingsPanel config={config} model="c::m" onChange={onChange} />);
  expect(onChange).not.toHaveBeenCalled();
  view.rerender(<ImageSettingsPanel config={config} model="c::plain" onChange={onChange} />);
  expect(onChange.mock.calls).toEqual([['background', '']]);
  expect(screen.getByText('当前模型不支持透明背景')).toBeTruthy();
});

test('a width typed into the custom size is fitted into the model range when the input is left', () => {
  const onChange = vi.fn();
  render(
    <ImageSettingsPanel
      config={configWith('image', { px_range: [1000000, 2000000] }, { size: '1024x4000' })}
      onChange={onChange}
    />,
  );
  onChange.mockClear();
  const width = screen.getByRole('spinbutton', { name: '宽' });
  fireEvent.change(width, { target: { value: '4000' } });
  fireEvent.blur(width);
  expect(onChange.mock.calls).toEqual([['size', '1408x1408']]);
});

test('a video resolution pick re-stores the ratio at the new resolution', () => {
  const onChange = vi.fn();
  render(
    <VideoSettingsPanel
      config={configWith('video', undefined, { vquality: '720', size: '720x1280' })}
      onChange={onChange}
    />,
  );
  expect(button(/9:16 竖屏/).getAttribute('aria-pressed')).toBe('true');
  fireEvent.click(button('480p'));
  expect(onChange.mock.calls).toEqual([
    ['vquality', '480'],
    ['size', '480x854'],
  ]);
  onChange.mockClear();
  fireEvent.click(button(/16:9 横屏/));
  expect(onChange.mock.calls).toEqual([['size', '1280x720']]);
});

test('an ark channel gets its own variant; a model without sizing shows the note instead of ratios', () => {
  const ark = render(
    <VideoSettingsPanel
      config={configWith('video', undefined, { size: '9:16', vquality: '480' }, 'ark')}
      onChange={vi.fn()}
    />,
  );
  expect(screen.getByText('分辨率')).toBeTruthy();
  expect(button(/竖屏 496x864/).getAttribute('aria-pressed')).toBe('true');
  expect(screen.queryByText('清晰度')).toBeNull();
  ark.unmount();
  render(<VideoSettingsPanel config={configWith('video', { sizing: 'none' })} onChange={vi.fn()} />);
  expect(screen.getByText('该模型画面比例由模型自动决定,无需设置。')).toBeTruthy();
  expect(screen.queryByRole('button', { name: /16:9/ })).toBeNull();
});

test('a custom voice is shown only when it is none of the buttons; speed is normalised on leaving', () => {
  const onChange = vi.fn();
  const view = render(
    <AudioSettingsPanel config={configWith('audio', undefined, { audioVoice: 'my.voice' })} onChange={onChange} />,
  );
  const custom = screen.getByPlaceholderText<HTMLInputElement>('自定义音色 ID(如 CosyVoice 音色、声音复刻结果)');
  expect(custom.value).toBe('my.voice');
  fireEvent.change(custom, { target: { value: '  other  ' } });
  fireEvent.blur(custom);
  expect(onChange).toHaveBeenLastCalledWith('audioVoice', 'other');
  const speed = screen.getByRole('spinbutton', { name: '语速' });
  fireEvent.change(speed, { target: { value: '9' } });
  fireEvent.blur(speed);
  expect(onChange).toHaveBeenLastCalledWith('audioSpeed', '4');
  view.rerender(
    <AudioSettingsPanel config={configWith('audio', undefined, { audioVoice: 'nova' })} onChange={onChange} />,
  );
  expect(screen.getByPlaceholderText<HTMLInputElement>(/自定义音色/).value).toBe('');
});

test('the seed input shows only while the seed is locked', () => {
  const onChange = vi.fn();
  const view = render(<ImageSettingsPanel config={configWith('image', undefined)} onChange={onChange} />);
  expect(screen.queryByRole('button', { name: '随机一个种子' })).toBeNull();
  fireEvent.click(screen.getByRole('switch', { name: '锁定种子(跨镜一致)' }));
  expect(onChange).toHaveBeenLastCalledWith('seedLocked', 'true');
  view.rerender(
    <ImageSettingsPanel config={configWith('image', undefined, { seedLocked: true, seed: 7 })} onChange={onChange} />,
  );
  fireEvent.click(button('随机一个种子'));
  const [field, value] = onChange.mock.lastCall as [string, string];
  expect(field).toBe('seed');
  expect(Number(value)).toBeGreaterThanOrEqual(0);
  expect(Number(value)).toBeLessThan(2147483647);
  expect(screen.queryByText('负面词(反向提示)')).toBeTruthy();
  view.rerender(
    <ImageSettingsPanel
      config={configWith('image', { no_seed: true, no_negative_prompt: true })}
      onChange={onChange}
    />,
  );
  expect(screen.queryByText('锁定种子(跨镜一致)')).toBeNull();
  expect(screen.queryByText('负面词(反向提示)')).toBeNull();
});

test('a settings button shows its summary, opens the panel and closes on a press outside', () => {
  const onOpenChange = vi.fn();
  render(
    <div>
      <span>外面</span>
      <ImageSettingsButton config={configWith('image', undefined)} onChange={vi.fn()} onOpenChange={onOpenChange} />
    </div>,
  );
  fireEvent.click(button('自动 · 1:1 · 1 张'));
  const popover = screen.getByRole('dialog');
  expect(popover.getAttribute('data-canvas-no-zoom')).toBe('');
  expect(popover.textContent).toContain('图像设置');
  act(() => {
    fireEvent.pointerDown(screen.getByText('生成张数'));
  });
  expect(screen.queryByRole('dialog')).not.toBeNull();
  act(() => {
    fireEvent.pointerDown(screen.getByText('外面'));
  });
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(onOpenChange.mock.calls).toEqual([[true], [false]]);
});

test('a size the model raises is named in the panel with the size that is sent', () => {
  render(
    <ImageSettingsPanel config={configWith('image', { min_px: 3686400 }, { size: '1024x1024' })} onChange={vi.fn()} />,
  );
  expect(screen.getByText('所选模型至少需要 3686400 像素,将按 1920x1920 生成')).toBeTruthy();
  cleanup();
  render(
    <ImageSettingsPanel config={configWith('image', { min_px: 3686400 }, { size: '2048x2048' })} onChange={vi.fn()} />,
  );
  expect(screen.queryByText(/将按 .* 生成/)).toBeNull();
});
