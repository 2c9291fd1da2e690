import { expect, test } from 'vitest';
import { ApiError } from '../src/api/client';
import { createBody } from '../src/pages/NewProjectDialog';
import {
  assetCountText,
  canvasCountText,
  cardFooter,
  coverUrl,
  failureText,
  folderPreview,
  openFailureText,
  projectNameProblem,
  renameTarget,
  storageTilePercent,
  typeLabel,
} from '../src/pages/project_rules';
import type { Project } from '../src/stores/projects_store';

const BAD = '项目名称不能包含 \\ / : * ? " < > | 等字符';

test.each<[string, string | null]>([
  ['', '请填写项目名称'],
  ['   ', '请填写项目名称'],
  ['\u3000\t', '请填写项目名称'],
  ['a/b', BAD],
  ['a:b', BAD],
  ['a\\b', BAD],
  ...['*', '?', '"', '<', '>', '|'].map((c): [string, string] => [`片${c}子`, BAD]),
  ['  片子 第一季 ', null],
  ['a.b-c_(1)', null],
])('name %j -> %j', (name, want) => {
  expect(projectNameProblem(name)).toBe(want);
});

test.each([
  ['C:\\Users\\me\\', '片子', 'C:\\Users\\me\\片子'],
  ['/home/me/', '片子', '/home/me/片子'],
  ['', '片子', '默认位置/片子'],
  ['   ', '片子', '默认位置/片子'],
  ['/home/me//', '  片子  ', '/home/me/片子'],
  ['/home/me', '', '/home/me/…'],
  // A slash anywhere makes it a slash join.
  ['D:\\work/mixed\\', '片子', 'D:\\work/mixed/片子'],
  ['/', '片子', '/片子'],
])('location %j with name %j previews %j', (location, name, want) => {
  expect(folderPreview(location, name)).toBe(want);
});

test.each([
  [new ApiError(400, '不是有效的项目文件夹'), '不是有效的项目文件夹'],
  [new ApiError(409, '项目 id 已被其他账号使用'), '项目 id 已被其他账号使用'],
  [new Error('400    空格之后'), '空格之后'],
  [new ApiError(500, ''), '打开失败:不是有效的项目文件夹'],
  [new Error(''), '打开失败:不是有效的项目文件夹'],
  [undefined, '打开失败:不是有效的项目文件夹'],
  [new TypeError('Failed to fetch'), 'Failed to fetch'],
  // Only a three-digit code in front is a status.
  [new Error('2024 年的项目'), '2024 年的项目'],
])('an open failure %o shows %j', (err, want) => {
  expect(openFailureText(err)).toBe(want);
});

test('other actions show the client message as it stands, else their fallback', () => {
  expect(failureText(new ApiError(400, '请填写项目名称'), '重命名失败')).toBe('400 请填写项目名称');
  expect(failureText(new Error(''), '移除失败')).toBe('移除失败');
  expect(failureText(null, '删除失败')).toBe('删除失败');
});

test.each([
  ['新名字', '旧名字', '新名字'],
  ['  新名字  ', '旧名字', '新名字'],
  ['旧名字', '旧名字', null],
  [' 旧名字 ', '旧名字', null],
  ['   ', '旧名字', null],
  ['', '旧名字', null],
])('rename %j of %j sends %j', (input, title, want) => {
  expect(renameTarget(input, title)).toBe(want);
});

const project = (p: Partial<Project>): Project => ({ id: 'p1', type: 'single', title: '片子', canvases: [], ...p });

test('card texts: type label, canvas and asset counts, cover and footer', () => {
  expect(typeLabel('single')).toBe('单一项目');
  expect(typeLabel('drama')).toBe('短剧');
  expect(typeLabel('series')).toBe('项目');
  expect(typeLabel(undefined)).toBe('项目');

  const episodes = [0, 1, 2].map((i) => ({ id: `c${i}`, title: `第 ${i + 1} 集`, order: i }));
  expect(canvasCountText(project({ type: 'drama', canvases: episodes }))).toBe('3 集');
  expect(canvasCountText(project({ type: 'drama', canvases: undefined }))).toBe('0 集');
  expect(canvasCountText(project({ canvases: episodes }))).toBe('1 张画布');
  expect(assetCountText(project({ asset_count: 7 }))).toBe('7 个素材');
  expect(assetCountText(project({}))).toBe('0 个素材');

  expect(coverUrl(project({ thumb: 'file:f1' }))).toMatch(/\/api\/files\/f1\/raw$/);
  expect(coverUrl(project({ thumb: 'https://cdn.example/c.png' }))).toBe('https://cdn.example/c.png');
  expect(coverUrl(project({ thumb: 'file:f1', missing: true }))).toBeNull();
  expect(coverUrl(project({}))).toBeNull();

  const now = Date.parse('2026-03-01T12:00:00Z');
  expect(cardFooter(project({ last_opened_at: '2026-03-01T11:30:00Z', path: '/p' }), now)).toBe('最近打开 30 分钟前');
  expect(cardFooter(project({ last_opened_at: 'not a time', path: '/home/me/片子' }), now)).toBe('/home/me/片子');
  expect(cardFooter(project({}), now)).toBe('');
});

test.each([
  [95, 100, 95],
  [150, 100, 100],
  [1, 3, 100 / 3],
  [5, 0, 0],
  [5, -1, 0],
  [0, 100, 0],
  [NaN, 100, 0],
])('storage tile bar: used %d of %d is %d %%', (used, quota, want) => {
  expect(storageTilePercent(used, quota)).toBeCloseTo(want, 10);
});

test.each([
  ['single', ' 海报 ', '', 1, { type: 'single', title: '海报' }],
  ['single', '海报', '  /home/me/作品 ', 3, { type: 'single', title: '海报', parent_dir: '/home/me/作品' }],
  ['drama', '雨夜', '', 3, { type: 'drama', title: '雨夜', episodes: 3 }],
  ['drama', '雨夜', '', 0, { type: 'drama', title: '雨夜', episodes: 1 }],
  ['drama', '雨夜', '', 51, { type: 'drama', title: '雨夜', episodes: 50 }],
  ['drama', '雨夜', '', 2.7, { type: 'drama', title: '雨夜', episodes: 2 }],
  ['drama', '雨夜', '', null, { type: 'drama', title: '雨夜', episodes: 1 }],
] as const)('create %s %j at %j with %j episodes sends %o', (kind, name, location, episodes, want) => {
  expect(createBody(kind, name, location, episodes)).toEqual(want);
});
