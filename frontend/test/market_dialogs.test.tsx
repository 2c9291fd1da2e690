// The market section and the publish dialog in the page, with loomhall's replies scripted.
import { cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App, ConfigProvider } from 'antd';
import type { ReactNode } from 'react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { api, ApiError } from '../src/api/client';
import { PublishDialog } from '../src/pages/market/PublishDialog';
import * as canvasLibrary from '../src/stores/canvas_library';
import * as canvasStore from '../src/stores/canvas_store';
import type { CanvasDocument } from '../src/canvas/types';

// Finding waits for what a busy machine takes to draw, not for a fixed short time.
configure({ asyncUtilTimeout: 10000 });

function renderAt(element: ReactNode) {
  // As in the application: button texts without blanks put between Chinese characters.
  const router = createMemoryRouter(
    [
      {
        path: '*',
        element: (
          <ConfigProvider button={{ autoInsertSpace: false }}>
            <App>{element}</App>
          </ConfigProvider>
        ),
      },
    ],
    { initialEntries: ['/'] },
  );
  return render(<RouterProvider router={router} />);
}

const doc = {
  id: 'cv1',
  title: '我的海报',
  nodes: [
    {
      id: 'n1',
      type: 'image',
      title: '主图',
      position: { x: 0, y: 0 },
      width: 1,
      height: 1,
      metadata: { storageKey: 'file:f1' },
    },
  ],
  connections: [],
} as unknown as CanvasDocument;

beforeEach(() => {
  canvasStore.useCanvasStore.setState({ projects: [doc], hydrated: true });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const message = (text: string) => screen.findByText(text, { selector: '.ant-message-notice *' });

// Forms of the UI kit render slowly in the test DOM; a busy machine needs time.
describe('publish dialog', { timeout: 30000 }, () => {
  test('the application refuses a bad namespace; an accepted one shows the review panel', async () => {
    const me = vi
      .spyOn(api, 'marketMe')
      .mockResolvedValueOnce({ developer: null, items: [] })
      .mockResolvedValueOnce({ developer: { status: 0, namespace: 'my-studio' }, items: [] });
    const apply = vi.spyOn(api, 'marketApplyDeveloper').mockResolvedValue(undefined);
    renderAt(<PublishDialog open canvasId="cv1" onClose={() => {}} />);
    const ns = await screen.findByPlaceholderText('my-studio');
    fireEvent.change(screen.getByPlaceholderText('其他用户看到的作者名'), { target: { value: '小工作室' } });
    for (const bad of ['-abc', 'abc-', 'Abc']) {
      fireEvent.change(ns, { target: { value: bad } });
      fireEvent.click(screen.getByRole('button', { name: '提交申请' }));
      expect(await screen.findByText('只能用小写字母、数字和 -,不能以 - 开头或结尾')).toBeTruthy();
    }
    expect(apply).not.toHaveBeenCalled();
    fireEvent.change(ns, { target: { value: 'my-studio' } });
    fireEvent.click(screen.getByRole('button', { name: '提交申请' }));
    await message('已提交申请,审核通过后就能发布');
    expect(apply).toHaveBeenCalledWith({ namespace: 'my-studio', display_name: '小工作室', bio: '' });
    expect(await screen.findByText('开发者申请审核中')).toBeTruthy();
    expect(me).toHaveBeenCalledTimes(2);
  });

  test('a refused application is offered again with its namespace kept; a disabled one is final', async () => {
    vi.spyOn(api, 'marketMe').mockResolvedValueOnce({
      developer: { status: 2, reason: '信息不全', namespace: 'old-ns', display_name: '旧名' },
      items: [],
    });
    renderAt(<PublishDialog open canvasId="cv1" onClose={() => {}} />);
    expect(await screen.findByText('上次申请没有通过:信息不全。修改后可以重新申请。')).toBeTruthy();
    const ns = screen.getByPlaceholderText<HTMLInputElement>('my-studio');
    expect([ns.value, ns.readOnly]).toEqual(['old-ns', true]);
    cleanup();
    vi.spyOn(api, 'marketMe').mockResolvedValueOnce({ developer: { status: 3, reason: '' }, items: [] });
    renderAt(<PublishDialog open canvasId="cv1" onClose={() => {}} />);
    expect(await screen.findByText('开发者身份已被停用')).toBeTruthy();
    expect(screen.getByText('如有疑问请联系 Quillfen 客服。')).toBeTruthy();
  });

  test('an unreachable market offers a retry', async () => {
    const me = vi
      .spyOn(api, 'marketMe')
      .mockRejectedValueOnce(new ApiError(502, 'HOME 响应异常'))
      .mockResolvedValueOnce({ developer: { status: 0 }, items: [] });
    renderAt(<PublishDialog open canvasId="cv1" onClose={() => {}} />);
    expect(await screen.findByText('连不上模板市场')).toBeTruthy();
    expect(screen.getByText('502 HOME 响应异常')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(await screen.findByText('开发者申请审核中')).toBeTruthy();
    expect(me).toHaveBeenCalledTimes(2);
  });

  test('publishing saves the canvas through the library first and follows only that save', async () => {
    vi.spyOn(api, 'marketMe').mockResolvedValue({ developer: { status: 1 }, items: [] });
    const save = vi
      .spyOn(canvasLibrary, 'saveCanvasNow')
      .mockResolvedValueOnce({ ok: false, error: '409 canvas_wipe_blocked' })
      .mockResolvedValueOnce({ ok: true });
    const publish = vi.spyOn(api, 'marketPublishTemplate').mockResolvedValue({ name: '服务端名字' });
    renderAt(<PublishDialog open canvasId="cv1" onClose={() => {}} />);
    const name = await screen.findByDisplayValue<HTMLInputElement>('我的海报');
    expect(screen.getByRole('radio', { name: '主图' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.change(name, { target: { value: '  咖啡海报  ' } });
    fireEvent.click(within(screen.getByRole('radiogroup', { name: '分类' })).getByRole('radio', { name: '海报' }));
    fireEvent.click(screen.getByRole('button', { name: '打包上传并提交审核' }));
    await message('409 canvas_wipe_blocked');
    expect(publish).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: '打包上传并提交审核' }));
    expect(await screen.findByText('已提交审核')).toBeTruthy();
    expect(save).toHaveBeenCalledWith('cv1');
    expect(publish).toHaveBeenCalledWith({
      canvas_id: 'cv1',
      name: '咖啡海报',
      category: '海报',
      tags: [],
      cover_file_id: 'f1',
      canvas_version: '0.2.21',
    });
    expect(
      screen.getByText(
        '「服务端名字」上传完成,Quillfen 管理员审核通过后会出现在首页的模板市场里。审核进度可以在首页「模板市场 → 我的发布」查看。',
      ),
    ).toBeTruthy();
  });

  test('a blank name is refused and a canvas that is not there says so', async () => {
    vi.spyOn(api, 'marketMe').mockResolvedValue({ developer: { status: 1 }, items: [] });
    renderAt(<PublishDialog open canvasId="cv1" onClose={() => {}} />);
    fireEvent.change(await screen.findByDisplayValue('我的海报'), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: '打包上传并提交审核' }));
    expect(await screen.findByText('请填写模板名称')).toBeTruthy();
    cleanup();
    renderAt(<PublishDialog open canvasId="gone" onClose={() => {}} />);
    expect(await screen.findByText('找不到当前画布')).toBeTruthy();
  });
});

describe('discover tab', { timeout: 30000 }, () => {
  test('typing asks nothing until Enter; a chip asks at once with the current text', async () => {
    vi.spyOn(api, 'marketOfficialTemplates').mockResolvedValue({ data: [] });
    const list = vi.spyOn(api, 'marketTemplates').mockResolvedValue({ data: [] });
    const { TemplateMarket } = await import('../src/pages/market/TemplateMarket');
    renderAt(<TemplateMarket />);
    await waitFor(() => expect(list).toHaveBeenCalledTimes(1));
    expect(list).toHaveBeenLastCalledWith({ category: '', q: '', size: 48 });
    const box = screen.getByPlaceholderText('搜索模板');
    fireEvent.change(box, { target: { value: ' 咖啡 ' } });
    expect(list).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(box, { key: 'Enter', code: 'Enter', keyCode: 13 });
    await waitFor(() => expect(list).toHaveBeenCalledTimes(2));
    expect(list).toHaveBeenLastCalledWith({ category: '', q: '咖啡', size: 48 });
    fireEvent.click(screen.getByRole('button', { name: '分镜' }));
    await waitFor(() => expect(list).toHaveBeenCalledTimes(3));
    expect(list).toHaveBeenLastCalledWith({ category: '分镜', q: '咖啡', size: 48 });
    expect(await screen.findByText('没有找到符合条件的模板')).toBeTruthy();
  });

  test('with both lists empty and the community failing, the panel shows the failure and a retry', async () => {
    vi.spyOn(api, 'marketOfficialTemplates').mockResolvedValue({ data: [] });
    const list = vi
      .spyOn(api, 'marketTemplates')
      .mockRejectedValueOnce(new ApiError(502, '市场维护中'))
      .mockResolvedValueOnce({ items: [{ id: 1, identifier: 'x', name: '来自 items' }] });
    const { TemplateMarket } = await import('../src/pages/market/TemplateMarket');
    renderAt(<TemplateMarket />);
    expect(await screen.findByText('502 市场维护中')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(await screen.findByText('来自 items')).toBeTruthy();
    expect(list).toHaveBeenCalledTimes(2);
  });
});
