// The canvas header: what it names, the renames and deletions it sends, its dialogs and the
// coding chat button, with the stores' loomhall calls replaced by spies.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App, ConfigProvider } from 'antd';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ApiError } from '../src/api/client';
import { emptyDocument } from '../src/canvas/document';
import { DEFAULT_GENERATION_PARAMS } from '../src/generation/node_inputs';
import { ACTIONS, type EditorAction } from '../src/editor/actions/registry';
import { EditorHeader } from '../src/editor/header/EditorHeader';
import { deleteFromHeader, exportFromHeader } from '../src/editor/header/header_actions';
import {
  changedDefaults,
  editStartText,
  headerContext,
  renameTarget,
  shortcutRows,
  showsBreadcrumb,
  shownTitle,
  titleTip,
} from '../src/editor/header/header_rules';
import { DialogHost } from '../src/shell/DialogHost';
import { useCodingDockStore } from '../src/shell/coding_dock_store';
import { useCanvasStore } from '../src/stores/canvas_store';
import { useProjectsStore, type Project } from '../src/stores/projects_store';
import { fakeBridge } from './fake_bridge';

const canvasInitial = useCanvasStore.getState();
const projectsInitial = useProjectsStore.getState();
const dockInitial = useCodingDockStore.getState();

beforeEach(() => {
  useCanvasStore.setState(canvasInitial, true);
  useProjectsStore.setState(projectsInitial, true);
  useCodingDockStore.setState(dockInitial, true);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__QUILLFEN__;
});

const drama = (titles: string[], title = '雨夜'): Project => ({
  id: 'p1',
  type: 'drama',
  title,
  canvases: titles.map((t, i) => ({ id: `c${i + 1}`, title: t, order: i })),
});
const single = (canvasTitle: string): Project => ({
  id: 'p2',
  type: 'single',
  title: '海报',
  canvases: [{ id: 'c1', title: canvasTitle, order: 0 }],
});

describe('what the header names', () => {
  // project, canvas id, document title -> shown title, breadcrumb, tooltip, edit starts with
  test.each<[string, Project | undefined, string, string, string, boolean, string, string]>([
    [
      'an episode titled as its own number',
      drama(['第 2 集', '第2集']),
      'c1',
      '第 2 集',
      '第 2 集',
      true,
      '双击修改集名称',
      '第 2 集',
    ],
    [
      'an episode titled its number without blanks',
      drama(['a', '第2集']),
      'c2',
      '第2集',
      '第 2 集',
      true,
      '双击修改集名称',
      '第2集',
    ],
    [
      'an episode with its own title',
      drama(['a', '追车']),
      'c2',
      '  追车 ',
      '第 2 集 · 追车',
      true,
      '双击修改集名称',
      '  追车 ',
    ],
    [
      'an untitled episode takes the listed title',
      drama(['开场']),
      'c1',
      '',
      '第 1 集 · 开场',
      true,
      '双击修改集名称',
      '未命名画布',
    ],
    [
      'a single project whose canvas has its name',
      single('海报'),
      'c1',
      ' 海报 ',
      '海报',
      false,
      '双击修改项目名称',
      '海报',
    ],
    ['a single project with an untitled canvas', single(''), 'c1', '', '海报', false, '双击修改项目名称', '海报'],
    [
      'a single project whose canvas has its own name',
      single('x'),
      'c1',
      '主视觉',
      '主视觉',
      true,
      '双击修改项目名称',
      '海报',
    ],
    ['a canvas without project', undefined, 'c9', '草稿', '草稿', false, '双击修改画布名称', '草稿'],
    ['an untitled canvas without project', undefined, 'c9', '', '未命名画布', false, '双击修改画布名称', '未命名画布'],
  ])('%s', (_, project, id, docTitle, shown, crumb, tip, start) => {
    const c = headerContext(project, id, docTitle);
    expect(shownTitle(c)).toBe(shown);
    expect(showsBreadcrumb(c)).toBe(crumb);
    expect(titleTip(c)).toBe(tip);
    expect(editStartText(c)).toBe(start);
  });

  test.each<[string, string, string | null]>([
    ['海报', '海报', null],
    ['海报', '  海报  ', null],
    ['海报', '   ', null],
    ['海报', '', null],
    ['海报', ' 新海报 ', '新海报'],
    ['未命名画布', '草稿', '草稿'],
  ])('an edit from %j to %j renames to %j', (start, edited, want) => {
    expect(renameTarget(start, edited)).toBe(want);
  });
});

describe('shortcuts', () => {
  const text = (rows: { keys: string[]; meaning: string }[]) => rows.map((r) => `${r.keys.join('+')} ${r.meaning}`);

  test('the list in its order, the keyed rows as the registry binds them', () => {
    expect(text(shortcutRows())).toEqual([
      '空格+拖动 平移视图(中键拖动亦可)',
      '滚轮 缩放画布',
      '缩放滑杆 精确调整缩放',
      '拖动空白处 框选多个节点',
      'Ctrl / Cmd+拖动 追加框选',
      'Shift / Ctrl / Cmd+点击 追加选择节点',
      'Ctrl / Cmd+A 全选节点',
      'Ctrl / Cmd+C / V 复制 / 粘贴节点，或粘贴剪切板文本/图片',
      'Ctrl / Cmd+D 创建副本',
      'Ctrl / Cmd+G 编组',
      'Ctrl / Cmd+Shift+G 取消编组',
      'Ctrl / Cmd+Z 撤销',
      'Ctrl / Cmd+Shift+Z 重做',
      'Ctrl / Cmd+Y 重做',
      'Delete / Backspace 删除选中',
      'Esc 取消选择并关闭浮层',
      '拖入图片/视频/音频 上传到画布',
    ]);
  });

  test('every key the editor answers is listed', () => {
    // the last cap of a row names its keys ("C / V"); the caps before it, its modifiers
    const listed = new Set(
      shortcutRows().flatMap((r) =>
        r.keys
          .at(-1)!
          .split(' / ')
          .map((k) => `${r.keys.includes('Ctrl / Cmd')}${r.keys.includes('Shift')}${k.toLowerCase()}`),
      ),
    );
    const missing = ACTIONS.flatMap((a) => a.keys ?? [])
      .map((k) => `${!!k.mod}${!!k.shift}${k.key === 'escape' ? 'esc' : k.key}`)
      .filter((k) => !listed.has(k));
    expect(missing).toEqual([]);
  });

  test('a key bound differently in the registry is shown as bound', () => {
    const rebound: EditorAction[] = ACTIONS.map((a) =>
      a.id === 'undo' ? { ...a, keys: [{ key: 'u', mod: true }] } : a,
    );
    expect(text(shortcutRows(rebound))).toContain('Ctrl / Cmd+U 撤销');
    expect(text(shortcutRows(rebound))).not.toContain('Ctrl / Cmd+Z 撤销');
  });
});

describe('generation defaults', () => {
  test('a change writes the mode shown in full and keeps the other modes', () => {
    const old = { video: { mode: 'video' as const, model: 'v1', seconds: '10' } };
    const next = changedDefaults(old, 'image', { model: 'img-2' });
    expect(next.video).toBe(old.video);
    expect(next.image).toEqual({ ...DEFAULT_GENERATION_PARAMS.image, model: 'img-2', mode: 'image' });
    const again = changedDefaults(next, 'video', { seconds: '5', seed: undefined });
    expect(again.video).toEqual({ ...DEFAULT_GENERATION_PARAMS.video, model: 'v1', seconds: '5', mode: 'video' });
    expect(again.image).toBe(next.image);
    expect(changedDefaults(undefined, 'text', { reasoningEffort: 'high' })).toEqual({
      text: { mode: 'text', reasoningEffort: 'high' },
    });
  });
});

// The package goes where the shell's save dialog says; a cancelled dialog reports nothing.
test.each([
  ['a chosen file', '/home/u/海报.zip', ['已导出当前画布']],
  ['a cancelled dialog', null, []],
])('exporting the canvas to %s', async (_, chosen, told) => {
  const bridge = fakeBridge({ 'plugin:dialog|save': chosen, 'plugin:fs|open': 7 });
  useCanvasStore.setState({ hydrated: true, projects: [emptyDocument('c1', '海报')] });
  const success = vi.fn<(text: string) => void>();
  const dismissed = vi.fn();
  await exportFromHeader({
    canvasId: 'c1',
    context: () => headerContext(undefined, 'c1', '海报'),
    navigate: vi.fn(),
    toast: { success, error: vi.fn(), warning: vi.fn(), loading: () => dismissed },
    confirmDelete: vi.fn(() => Promise.resolve(true)),
    askText: vi.fn(() => Promise.resolve(null)),
    openNewProject: vi.fn(),
  });
  expect(bridge.called('plugin:dialog|save')).toHaveLength(1);
  expect(success.mock.calls.map((c) => c[0])).toEqual(told);
  expect(bridge.called('plugin:fs|write').length > 0).toBe(chosen !== null);
  expect(dismissed).toHaveBeenCalledOnce();
});

// ---- the header in the page

function renderHeader(canvasId: string, project?: Project, extra: Partial<Parameters<typeof EditorHeader>[0]> = {}) {
  const doc = emptyDocument(canvasId, project?.type === 'single' ? '海报' : '第 2 集');
  if (project) useProjectsStore.setState({ projects: [project] });
  useCanvasStore.setState({ hydrated: true, projects: [doc, emptyDocument('other', '别的')] });
  const router = createMemoryRouter(
    [
      {
        path: '/canvas/:id',
        element: (
          <ConfigProvider button={{ autoInsertSpace: false }}>
            <App>
              <EditorHeader
                canvasId={canvasId}
                directorMode={false}
                running={false}
                onRun={vi.fn()}
                onStop={vi.fn()}
                {...extra}
              />
              <DialogHost />
            </App>
          </ConfigProvider>
        ),
      },
      { path: '*', element: <div>elsewhere</div> },
    ],
    { initialEntries: [`/canvas/${canvasId}`] },
  );
  render(<RouterProvider router={router} />);
  return router;
}

const header = () => within(document.querySelector<HTMLElement>('[data-editor-header]')!);
async function chooseMenu(label: string) {
  fireEvent.click(header().getByRole('button', { name: '打开画布菜单' }));
  // an earlier menu may still be in the page, closed; the one just opened comes last
  fireEvent.click((await screen.findAllByRole('menuitem', { name: label })).at(-1)!);
}
const dialog = (title: string) => screen.findByRole('dialog', { name: title });

describe('deleting', () => {
  test('the only episode of a drama stays, with a warning', async () => {
    const deleteCanvas = vi.fn(() => Promise.resolve());
    renderHeader('c1', drama(['第 1 集']));
    useProjectsStore.setState({ deleteCanvas });
    fireEvent.click(header().getByRole('button', { name: '打开画布菜单' }));
    const item = await screen.findByRole('menuitem', { name: '删除当前集' });
    expect(item.getAttribute('aria-disabled')).toBe('true');
    // the command behind the entry refuses too
    const warning = vi.fn();
    const confirmDelete = vi.fn(() => Promise.resolve(true));
    await deleteFromHeader({
      canvasId: 'c1',
      context: () => headerContext(drama(['第 1 集']), 'c1', ''),
      navigate: vi.fn(),
      toast: { success: vi.fn(), error: vi.fn(), warning, loading: () => () => undefined },
      confirmDelete,
      askText: vi.fn(() => Promise.resolve(null)),
      openNewProject: vi.fn(),
    });
    expect(warning).toHaveBeenCalledWith('短剧至少保留 1 集');
    expect(confirmDelete).not.toHaveBeenCalled();
    expect(deleteCanvas).not.toHaveBeenCalled();
    expect(useCanvasStore.getState().openProject('c1')).not.toBeNull();
  });

  test('an episode is deleted after its confirmation, then the project is shown', async () => {
    const deleteCanvas = vi.fn(() => Promise.resolve());
    const router = renderHeader('c2', drama(['a', '第 2 集', 'c']));
    useProjectsStore.setState({ deleteCanvas });
    await chooseMenu('删除当前集');
    const ask = await dialog('删除「第 2 集」?');
    expect(within(ask).getByText('该集画布会从项目文件夹中删除,无法恢复。项目素材库不受影响。')).toBeTruthy();
    fireEvent.click(within(ask).getByRole('button', { name: '删除' }));
    await waitFor(() => expect(router.state.location.pathname).toBe('/project/p1'));
    expect(deleteCanvas).toHaveBeenCalledWith('p1', 'c2');
    expect(useCanvasStore.getState().openProject('c2')).toBeNull();
  });

  test('a refused episode deletion shows the message and keeps the canvas', async () => {
    renderHeader('c2', drama(['a', 'b']));
    useProjectsStore.setState({ deleteCanvas: () => Promise.reject(new ApiError(409, '项目文件夹不可用')) });
    await chooseMenu('删除当前集');
    fireEvent.click(within(await dialog('删除「第 2 集」?')).getByRole('button', { name: '删除' }));
    await screen.findByText('项目文件夹不可用');
    expect(useCanvasStore.getState().openProject('c2')).not.toBeNull();
  });

  test('a canvas without project asks first; cancelling keeps it, confirming removes it and goes home', async () => {
    const router = renderHeader('c9');
    await chooseMenu('删除当前画布');
    const ask = await dialog('删除「第 2 集」?');
    expect(within(ask).getByText('删除后无法恢复。')).toBeTruthy();
    fireEvent.click(within(ask).getByRole('button', { name: '取消' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(useCanvasStore.getState().openProject('c9')).not.toBeNull();

    await chooseMenu('删除当前画布');
    const danger = within(await dialog('删除「第 2 集」?')).getByRole('button', { name: '删除' });
    expect(danger.className).toContain('dangerous');
    fireEvent.click(danger);
    await waitFor(() => expect(router.state.location.pathname).toBe('/'));
    expect(useCanvasStore.getState().openProject('c9')).toBeNull();
    expect(useCanvasStore.getState().openProject('other')).not.toBeNull();
  });

  test('a single project offers no deletion', async () => {
    renderHeader('c1', single('海报'));
    fireEvent.click(header().getByRole('button', { name: '打开画布菜单' }));
    await screen.findByRole('menuitem', { name: '新建项目' });
    expect(screen.queryByRole('menuitem', { name: /删除/ })).toBeNull();
  });
});

describe('creating', () => {
  test('without project: a canvas numbered after the others, opened', async () => {
    const router = renderHeader('c9');
    await chooseMenu('新建画布');
    await waitFor(() => expect(router.state.location.pathname).not.toBe('/canvas/c9'));
    const made = useCanvasStore.getState().projects[0];
    expect(made.title).toBe('无限画布 3');
    expect(router.state.location.pathname).toBe(`/canvas/${made.id}`);
  });

  test('a drama: a new episode opened, or the failure shown', async () => {
    const createCanvas = vi.fn(() => Promise.resolve({ id: 'c3', title: '第 3 集', order: 2 }));
    const ensureCanvas = vi.fn(() => Promise.resolve(emptyDocument('c3', '第 3 集')));
    const router = renderHeader('c1', drama(['a', 'b']));
    useProjectsStore.setState({ createCanvas });
    useCanvasStore.setState({ ensureCanvas });
    fireEvent.click(header().getByRole('button', { name: '切换集' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: '新建一集' }));
    await waitFor(() => expect(router.state.location.pathname).toBe('/canvas/c3'));
    expect(createCanvas).toHaveBeenCalledWith('p1');
    expect(ensureCanvas).toHaveBeenCalledWith('c3', '第 3 集');

    useProjectsStore.setState({ createCanvas: () => Promise.reject(new Error('')) });
    await act(() => router.navigate('/canvas/c1'));
    await chooseMenu('新建一集');
    await screen.findByText('新建失败');
  });
});

describe('the episode switcher', () => {
  test('lists episodes by number, ticks the open one and switches to another', async () => {
    const router = renderHeader('c2', drama(['第 1 集', '追车', '']));
    fireEvent.click(header().getByRole('button', { name: '切换集' }));
    const items = await screen.findAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual(['第 1 集', '第 2 集 · 追车', '第 3 集', '新建一集', '返回项目']);
    expect(within(items[1]).queryByLabelText('当前')).not.toBeNull();
    expect(within(items[0]).queryByLabelText('当前')).toBeNull();
    fireEvent.click(items[2]);
    await waitFor(() => expect(router.state.location.pathname).toBe('/canvas/c3'));
  });
});

describe('renaming from the title', () => {
  async function edit(from: string, to: string, key: 'Enter' | 'Escape' | 'blur' = 'Enter') {
    fireEvent.doubleClick(header().getByText(from));
    const field = header().getByRole('textbox');
    fireEvent.change(field, { target: { value: to } });
    if (key === 'blur') fireEvent.blur(field);
    else fireEvent.keyDown(field, { key });
    await waitFor(() => expect(header().queryByRole('textbox')).toBeNull());
  }

  test('a single project: unchanged or blank renames nothing; a new name renames canvas and project', async () => {
    const renameProject = vi.fn(() => Promise.resolve(single('新')));
    renderHeader('c1', single('海报'));
    useProjectsStore.setState({ renameProject });
    await edit('海报', ' 海报 ');
    await edit('海报', '  ', 'blur');
    await edit('海报', '别的', 'Escape');
    expect(renameProject).not.toHaveBeenCalled();
    expect(useCanvasStore.getState().openProject('c1')?.title).toBe('海报');

    await edit('海报', ' 新海报 ', 'blur');
    expect(renameProject).toHaveBeenCalledWith('p2', '新海报');
    expect(useCanvasStore.getState().openProject('c1')?.title).toBe('新海报');
  });

  test('an episode: the listing is renamed; a refusal shows its message', async () => {
    const renameCanvas = vi.fn(() => Promise.reject(new ApiError(400, '名称不合法')));
    renderHeader('c2', drama(['a', '第 2 集']));
    useProjectsStore.setState({ renameCanvas });
    expect(header().getByText('雨夜')).toBeTruthy();
    await edit('第 2 集', '追车');
    expect(renameCanvas).toHaveBeenCalledWith('p1', 'c2', '追车');
    await screen.findByText('名称不合法');
  });

  test('a press outside the title finishes the edit', async () => {
    renderHeader('c9');
    fireEvent.doubleClick(header().getByText('第 2 集'));
    fireEvent.change(header().getByRole('textbox'), { target: { value: '草图' } });
    fireEvent.pointerDown(document.body);
    await waitFor(() => expect(useCanvasStore.getState().openProject('c9')?.title).toBe('草图'));
    expect(header().queryByRole('textbox')).toBeNull();
  });
});

describe('menu and buttons', () => {
  test('the menu in order; undo and redo follow their availability', async () => {
    const onUndo = vi.fn();
    renderHeader('c9', undefined, { canUndo: true, canRedo: false, onUndo });
    fireEvent.click(header().getByRole('button', { name: '打开画布菜单' }));
    const items = await screen.findAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual([
      '主页(项目库)',
      '文档',
      '新建画布',
      '删除当前画布',
      '导入资产',
      '导出当前画布',
      '另存为模板',
      '发布到模板市场',
      '撤销⌘ Z',
      '重做⌘ ⇧ Z / ⌘ Y',
    ]);
    expect(items[9].getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(items[8]);
    expect(onUndo).toHaveBeenCalledOnce();
  });

  // project, canvas id -> the name offered, what is typed (null: cancel), the template's title
  test.each<[string, Project | undefined, string, string, string | null, string | null]>([
    [
      'an episode: after the drama and the episode',
      drama(['a', '追车']),
      'c2',
      '雨夜 · 第 2 集',
      '雨夜开场',
      '雨夜开场',
    ],
    ['an episode kept as offered', drama(['a', '追车']), 'c2', '雨夜 · 第 2 集', '', '雨夜 · 第 2 集'],
    ['a single project: its title', single(''), 'c1', '海报', '  海报模板 ', '海报模板'],
    ['a canvas without project: its title', undefined, 'c9', '第 2 集', '草图', '草图'],
    ['a blank name: the document title', undefined, 'c9', '第 2 集', '   ', '第 2 集'],
    ['cancelled: no template', drama(['a', 'b']), 'c2', '雨夜 · 第 2 集', null, null],
  ])('save as template asks for its name: %s', async (_name, project, canvasId, offered, typed, saved) => {
    renderHeader(canvasId, project);
    await chooseMenu('另存为模板');
    const ask = await dialog('另存为模板');
    const input = within(ask).getByPlaceholderText<HTMLInputElement>('模板名称');
    await waitFor(() => expect(input.value).toBe(offered));
    expect(useCanvasStore.getState().templates).toEqual([]);
    if (typed === null) fireEvent.click(within(ask).getByRole('button', { name: '取消' }));
    else {
      if (typed) fireEvent.change(input, { target: { value: typed } });
      fireEvent.click(within(ask).getByRole('button', { name: '保存' }));
    }
    if (saved === null) {
      await waitFor(() => expect(screen.queryByRole('dialog', { name: '另存为模板' })).toBeNull());
      expect(useCanvasStore.getState().templates).toEqual([]);
      return;
    }
    await screen.findByText('已另存为模板,可在首页「从模板新建」使用');
    expect(useCanvasStore.getState().templates.map((t) => t.title)).toEqual([saved]);
  });

  test('icon buttons are named by their labels; the coding chat only in the desktop program', () => {
    renderHeader('c9');
    for (const name of ['打开画布菜单', '运行工作流', '生成默认', '配置', '快捷键', '收起资源栏', '画布助手'])
      expect(header().getByRole('button', { name })).toBeTruthy();
    expect(header().queryByRole('button', { name: '打开 Coding 对话' })).toBeNull();
  });

  test('the shortcuts dialog lists the rows with key caps', async () => {
    renderHeader('c9');
    fireEvent.click(header().getByRole('button', { name: '快捷键' }));
    const d = await dialog('快捷键');
    const rows = d.querySelectorAll('[data-shortcut-row]');
    expect(rows.length).toBe(shortcutRows().length);
    expect([...rows[7].querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(['Ctrl / Cmd', 'C / V']);
    expect(within(d).queryByRole('button', { name: /确定|OK/ })).toBeNull();
  });

  test('the defaults dialog shows four sections and stores a change in the document', async () => {
    renderHeader('c9');
    fireEvent.click(header().getByRole('button', { name: '生成默认' }));
    const d = await dialog('生成默认');
    const sections = [...d.querySelectorAll('[data-defaults-mode]')].map((s) => s.getAttribute('aria-label'));
    expect(sections).toEqual(['图片', '文本', '视频', '音频']);
    expect(within(d).getByText('音频生成默认模型、音色、语速等')).toBeTruthy();
    const text = within(d.querySelector<HTMLElement>('[data-defaults-mode="text"]')!);
    fireEvent.click(text.getByRole('button'));
    fireEvent.click(await screen.findByRole('button', { name: '高' }));
    await waitFor(() =>
      expect(useCanvasStore.getState().openProject('c9')?.generationDefaults).toEqual({
        text: { mode: 'text', reasoningEffort: 'high' },
      }),
    );
  });
});

describe('the coding chat button', () => {
  function shell(answer: unknown) {
    const bridge = fakeBridge({ open_coding_chat: answer, coding_dock_publish: null, coding_dock_clear: null });
    renderHeader('c9');
    return bridge;
  }

  test('shows the slot, waits for it to be published, then asks once however often pressed', async () => {
    let release!: (v: null) => void;
    const bridge = shell(new Promise<null>((r) => (release = r)));
    const button = header().getByRole('button', { name: '打开 Coding 对话' });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(useCodingDockStore.getState().status).toBe('waiting');
    expect(bridge.called('open_coding_chat')).toHaveLength(0);
    act(() => useCodingDockStore.getState().setPublished(true));
    await waitFor(() => expect(bridge.called('open_coding_chat')).toHaveLength(1));
    expect((button as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button);
    release(null);
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    expect(bridge.called('open_coding_chat')).toHaveLength(1);
    expect(useCodingDockStore.getState().status).toBe('waiting');
  });

  test('a failure while waiting turns the slot off and shows the shell text', async () => {
    shell(new Error('QuillfenCoding 未安装'));
    act(() => useCodingDockStore.setState({ published: true }));
    fireEvent.click(header().getByRole('button', { name: '打开 Coding 对话' }));
    await screen.findByText('QuillfenCoding 未安装');
    expect(useCodingDockStore.getState().status).toBe('off');
  });

  test('pressed while docked: the slot stays docked and the chat is asked again', async () => {
    const bridge = shell(null);
    act(() => useCodingDockStore.setState({ status: 'docked', published: true }));
    fireEvent.click(header().getByRole('button', { name: '打开 Coding 对话' }));
    await waitFor(() => expect(bridge.called('open_coding_chat')).toHaveLength(1));
    expect(useCodingDockStore.getState().status).toBe('docked');
  });
});
