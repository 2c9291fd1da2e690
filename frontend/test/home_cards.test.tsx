// The card actions and the new-project dialog in the page, with loomhall's replies scripted.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { App } from 'antd';
import type { ReactNode } from 'react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { api, ApiError } from '../src/api/client';
import { NewProjectDialog } from '../src/pages/NewProjectDialog';
import { ProjectCard } from '../src/pages/ProjectCard';
import { settleDialog, useDialogService } from '../src/shell/dialog_service';
import { emptyDocument } from '../src/canvas/document';
import { useCanvasStore } from '../src/stores/canvas_store';
import { canvasTitleParts, useProjectsStore, type Project } from '../src/stores/projects_store';

const single: Project = {
  id: 'p1',
  type: 'single',
  title: '海报',
  path: '/home/me/QuillfenCanvas/海报',
  canvases: [{ id: 'c1', title: '海报', order: 0 }],
};

let router: ReturnType<typeof createMemoryRouter>;

function renderAt(element: ReactNode) {
  router = createMemoryRouter(
    [
      { path: '/', element: <App>{element}</App> },
      { path: '*', element: <div data-testid="elsewhere" /> },
    ],
    { initialEntries: ['/'] },
  );
  return render(<RouterProvider router={router} />);
}

beforeEach(() => {
  useProjectsStore.setState({ projects: [single], loaded: true, loading: false, loadError: '', current: null });
  vi.spyOn(api, 'touchProject').mockResolvedValue(undefined);
});

afterEach(() => {
  cleanup();
  settleDialog(false);
  vi.restoreAllMocks();
});

const message = (text: string) => screen.findByText(text, { selector: '.ant-message-notice *' });

async function menu(item: string) {
  fireEvent.click(screen.getByRole('button', { name: '项目操作' }));
  fireEvent.click(await screen.findByText(item));
}

test('clicking a card marks it opened and shows its canvas; the menu does not open it', async () => {
  renderAt(<ProjectCard project={single} />);
  fireEvent.click(screen.getByRole('button', { name: '项目操作' }));
  expect(router.state.location.pathname).toBe('/');
  fireEvent.click(screen.getByRole('button', { name: '海报' }));
  await waitFor(() => expect(router.state.location.pathname).toBe('/canvas/c1'));
  expect(api.touchProject).toHaveBeenCalledWith('p1');
});

test.each([
  ['  海报 · 终版  ', ['p1', '海报 · 终版']],
  ['海报', null],
  ['   ', null],
])('rename typed %j sends %o', async (typed, want) => {
  const rename = vi.spyOn(api, 'renameProject').mockResolvedValue({ ...single, title: String(typed).trim() });
  renderAt(<ProjectCard project={single} />);
  await menu('重命名');
  const input = await screen.findByRole<HTMLInputElement>('textbox', { name: '重命名项目' });
  expect(input.value).toBe('海报');
  expect(input.maxLength).toBe(60);
  fireEvent.change(input, { target: { value: typed } });
  fireEvent.keyDown(input, { key: 'Enter', code: 'Enter', keyCode: 13 });
  if (want) expect(rename).toHaveBeenCalledWith(...want);
  else expect(rename).not.toHaveBeenCalled();
});

test('a failed rename shows the client message', async () => {
  vi.spyOn(api, 'renameProject').mockRejectedValue(new ApiError(400, '项目名称不能超过 100 个字'));
  renderAt(<ProjectCard project={single} />);
  await menu('重命名');
  const input = await screen.findByRole('textbox', { name: '重命名项目' });
  fireEvent.change(input, { target: { value: '新名' } });
  fireEvent.keyDown(input, { key: 'Enter', code: 'Enter', keyCode: 13 });
  await message('400 项目名称不能超过 100 个字');
});

test.each([
  [undefined, '已从最近列表移除'],
  [new ApiError(500, '数据库忙'), '500 数据库忙'],
  [new Error(''), '移除失败'],
])('remove from the list (failure %o) shows %j and keeps the list on failure', async (failure, text) => {
  const remove = vi.spyOn(api, 'removeProject');
  if (failure) remove.mockRejectedValue(failure);
  else remove.mockResolvedValue(undefined);
  renderAt(<ProjectCard project={single} />);
  await menu('从最近列表移除');
  await message(text);
  expect(remove).toHaveBeenCalledWith('p1', false, false);
  expect(useProjectsStore.getState().projects.map((p) => p.id)).toEqual(failure ? ['p1'] : []);
});

test('deleting the folder asks first; only a confirmation sends the delete', async () => {
  const remove = vi.spyOn(api, 'removeProject').mockResolvedValue(undefined);
  renderAt(<ProjectCard project={single} />);
  await menu('删除项目文件夹…');
  const asked = useDialogService.getState().request;
  expect(asked).toMatchObject({
    kind: 'confirm',
    title: '删除项目「海报」?',
    message: '会把项目文件夹移到废纸篓(回收站),其中的画布与项目素材将一并删除。\n/home/me/QuillfenCanvas/海报',
    confirmLabel: '删除项目文件夹',
    cancelLabel: '取消',
    danger: true,
  });
  await act(async () => settleDialog(false));
  expect(remove).not.toHaveBeenCalled();

  await menu('删除项目文件夹…');
  await act(async () => settleDialog(true));
  await message('项目已删除');
  expect(remove).toHaveBeenCalledWith('p1', true, false);
});

test.each([
  [true, ['p1', 'p1'], '项目已删除'],
  [false, ['p1'], null],
])('a folder the trash cannot take is deleted for good only when asked (asked: %s)', async (yes, sent, text) => {
  const remove = vi
    .spyOn(api, 'removeProject')
    .mockRejectedValueOnce(
      new ApiError(
        409,
        '无法移到废纸篓(回收站),项目没有删除:文件夹和废纸篓(回收站)不在同一个磁盘上',
        'trash_unavailable',
      ),
    )
    .mockResolvedValueOnce(undefined);
  renderAt(<ProjectCard project={single} />);
  await menu('删除项目文件夹…');
  await act(async () => settleDialog(true));
  await waitFor(() =>
    expect(useDialogService.getState().request).toMatchObject({
      kind: 'confirm',
      title: '永久删除项目「海报」?',
      confirmLabel: '永久删除',
      danger: true,
    }),
  );
  expect(useDialogService.getState().request?.message).toContain('不在同一个磁盘上');
  expect(useProjectsStore.getState().projects.map((p) => p.id)).toEqual(['p1']);
  await act(async () => settleDialog(yes));
  if (text) await message(text);
  await waitFor(() => expect(remove.mock.calls.map((c) => c[0])).toEqual(sent));
  expect(remove.mock.calls[0]).toEqual(['p1', true, false]);
  if (yes) expect(remove.mock.calls[1]).toEqual(['p1', true, true]);
  expect(useProjectsStore.getState().projects.map((p) => p.id)).toEqual(yes ? [] : ['p1']);
});

test('renaming a single project renames its canvas too, so the next save keeps the new name', async () => {
  useCanvasStore.setState({ projects: [emptyDocument('c1', '海报')] });
  vi.spyOn(api, 'renameProject').mockResolvedValue({ ...single, title: '海报 · 终版' });
  renderAt(<ProjectCard project={single} />);
  await menu('重命名');
  const input = await screen.findByRole('textbox', { name: '重命名项目' });
  fireEvent.change(input, { target: { value: '海报 · 终版' } });
  fireEvent.keyDown(input, { key: 'Enter', code: 'Enter', keyCode: 13 });
  await waitFor(() => expect(useCanvasStore.getState().openProject('c1')?.title).toBe('海报 · 终版'));
  // the header shows one name: the canvas and its project agree
  const project = useProjectsStore.getState().projects[0];
  expect(canvasTitleParts(project, 'c1', useCanvasStore.getState().openProject('c1')!.title).canvasTitle).toBe('');
});

test('a folder loomhall could not delete is said as its warning, not as deleted', async () => {
  const warning = '已从列表移除,但删除文件夹失败:权限不足';
  vi.spyOn(api, 'removeProject').mockResolvedValue({ warning } as never);
  renderAt(<ProjectCard project={single} />);
  await menu('删除项目文件夹…');
  await act(async () => settleDialog(true));
  const shown = await message(warning);
  expect(shown.closest('.ant-message-notice-warning')).toBeTruthy();
  expect(screen.queryByText('项目已删除')).toBeNull();
  expect(useProjectsStore.getState().projects).toEqual([]);
});

const missing: Project = { ...single, missing: true, thumb: 'file:f1' };

test('a missing project shows no cover and offers relocation and removal only', async () => {
  renderAt(<ProjectCard project={missing} />);
  expect(screen.getByText('找不到文件夹')).toBeTruthy();
  expect(document.querySelector('.project-cover img')).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: '项目操作' }));
  await screen.findByText('从最近列表移除');
  expect(screen.queryByText('重命名')).toBeNull();
  expect(screen.queryByText('删除项目文件夹…')).toBeNull();
});

test.each([
  [{ ...single, path: '/mnt/新位置/海报' }, 'success', '已重新找到项目文件夹'],
  [
    { ...single, id: 'p2', title: '另一个', path: '/mnt/other' },
    'warning',
    '选中的是另一个项目「另一个」,已加入项目库',
  ],
])('relocating to %o shows a %s: %j, and stays on the page', async (reply, kind, text) => {
  useProjectsStore.setState({ projects: [missing] });
  const opened = vi.spyOn(api, 'openProjectFolder').mockResolvedValue(reply);
  renderAt(<ProjectCard project={missing} />);
  // Outside the desktop program the card opens the typed-path dialog.
  fireEvent.click(screen.getByRole('button', { name: '海报' }));
  const path = await screen.findByRole('textbox', { name: '打开项目' });
  fireEvent.change(path, { target: { value: ` ${reply.path} ` } });
  fireEvent.keyDown(path, { key: 'Enter', code: 'Enter', keyCode: 13 });
  const shown = await message(text);
  expect(shown.closest(`.ant-message-notice-${kind}`)).toBeTruthy();
  expect(opened).toHaveBeenCalledWith(reply.path);
  expect(api.touchProject).toHaveBeenCalledWith(reply.id);
  expect(router.state.location.pathname).toBe('/');
  expect(useProjectsStore.getState().projects.find((p) => p.id === reply.id)?.path).toBe(reply.path);
});

test('the new-project dialog: a default fills only an empty name; episodes are clamped; defaults fill an empty location', async () => {
  let answerDefaults: (v: Record<string, unknown>) => void = () => {};
  vi.spyOn(api, 'projectDefaults').mockImplementation(() => new Promise((r) => (answerDefaults = r)));
  const create = vi.spyOn(api, 'createProject').mockResolvedValue({ ...single, id: 'p9', type: 'drama', canvases: [] });
  const onClose = vi.fn();
  const onCreated = vi.fn();
  renderAt(<NewProjectDialog open onClose={onClose} onCreated={onCreated} />);
  await act(async () => answerDefaults({ parent_dir: '/home/me/Documents/QuillfenCanvas' }));

  fireEvent.click(screen.getByText('单一独立项目'));
  const name = () => document.querySelector('input[name="project-name"]') as HTMLInputElement;
  expect(name().value).toBe('未命名项目');
  const location = document.querySelector('input[name="project-location"]') as HTMLInputElement;
  expect(location.value).toBe('/home/me/Documents/QuillfenCanvas');
  expect(screen.getByText('将创建文件夹:/home/me/Documents/QuillfenCanvas/未命名项目')).toBeTruthy();
  expect(document.querySelector('input[name="project-episodes"]')).toBeNull();
  expect(screen.queryByText('选择位置')).toBeNull();

  fireEvent.click(screen.getByText('上一步'));
  fireEvent.click(screen.getByText('短剧创作项目'));
  expect(name().value).toBe('未命名项目');
  const episodes = document.querySelector('input[name="project-episodes"]') as HTMLInputElement;
  for (const [typed, shown] of [
    ['0', '1'],
    ['51', '50'],
    ['7', '7'],
  ]) {
    fireEvent.change(episodes, { target: { value: typed } });
    fireEvent.blur(episodes);
    expect(episodes.value).toBe(shown);
  }
  fireEvent.change(name(), { target: { value: '雨夜' } });
  fireEvent.keyDown(name(), { key: 'Enter', code: 'Enter', keyCode: 13 });
  await message('项目已创建');
  expect(create).toHaveBeenCalledWith({
    type: 'drama',
    title: '雨夜',
    parent_dir: '/home/me/Documents/QuillfenCanvas',
    episodes: 7,
  });
  expect(onClose).toHaveBeenCalled();
  expect(onCreated).toHaveBeenCalledWith(expect.objectContaining({ id: 'p9' }));
});

test('a refused name sends nothing; a failed create keeps the dialog open with the message', async () => {
  vi.spyOn(api, 'projectDefaults').mockRejectedValue(new Error('down'));
  const create = vi.spyOn(api, 'createProject').mockRejectedValue(new ApiError(400, '无法创建存放位置: 只读'));
  const onClose = vi.fn();
  renderAt(<NewProjectDialog open onClose={onClose} />);
  fireEvent.click(screen.getByText('单一独立项目'));
  const name = document.querySelector('input[name="project-name"]') as HTMLInputElement;
  fireEvent.change(name, { target: { value: 'a|b' } });
  fireEvent.click(screen.getByText('创建项目'));
  await message('项目名称不能包含 \\ / : * ? " < > | 等字符');
  expect(create).not.toHaveBeenCalled();

  fireEvent.change(name, { target: { value: '海报' } });
  fireEvent.click(screen.getByText('创建项目'));
  await message('400 无法创建存放位置: 只读');
  expect(create).toHaveBeenCalledWith({ type: 'single', title: '海报' });
  expect(onClose).not.toHaveBeenCalled();
  expect(router.state.location.pathname).toBe('/');
});
