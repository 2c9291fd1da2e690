// The template market's rules: what is read of loomhall's replies, and the canvas built from an
// official template.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { FakeLoomhall, freshModules } from './fake_loomhall';
import {
  communityList,
  coverCandidates,
  filterOfficial,
  mineFace,
  mineOf,
  NAMESPACE_RULE,
  officialList,
  publishFace,
  type OfficialTemplate,
} from '../src/pages/market/market_rules';
import { buildOfficialTemplateCanvas, imageRatio, imageSize, fitViewport } from '../src/pages/market/official_canvas';
import { publishBody } from '../src/pages/market/PublishDialog';
import type { CanvasDocument, CanvasNode } from '../src/canvas/types';

afterEach(() => vi.unstubAllGlobals());

const template = (o: Partial<OfficialTemplate>): OfficialTemplate => ({
  id: 't',
  title: '模板',
  category: '海报',
  scene: '门店',
  output: '图片',
  prompt: '',
  image: 'https://img.test/a.png',
  ...o,
});

describe('official templates as loomhall answers them', () => {
  test('only absolute http(s) media are kept; a template without an image is dropped', () => {
    const raw = (key: string, image: string, video = '') => ({
      template_key: key,
      title: key,
      image,
      video,
      brief: '',
      summary: '',
      ratio: 0,
    });
    const list = officialList({
      data: [
        raw('ok', 'https://img.test/a.png', 'http://127.0.0.1:9/v.mp4'),
        raw('blank', '   '),
        raw('script', 'javascript:alert(1)'),
        raw('protocol-relative', '//cdn.test/x.png'),
        raw('relative', '/static/x.png'),
        raw('bad-video', 'http://127.0.0.1:9/a.png', 'javascript:alert(1)'),
        'junk',
      ],
    });
    expect(list.map((t) => t.id)).toEqual(['ok', 'bad-video']);
    expect(list[0]).toMatchObject({ image: 'https://img.test/a.png', video: 'http://127.0.0.1:9/v.mp4' });
    // Empty members count as absent.
    expect(list[1].video).toBeUndefined();
    expect(list[0]).not.toHaveProperty('brief');
    expect(list[0]).not.toHaveProperty('ratio');
    expect(officialList({ nothing: true })).toEqual([]);
  });

  test('the local filter: category exactly, text as a plain substring of title, prompt or summary', () => {
    const list = [
      template({ id: 'a', title: '咖啡海报', category: '海报' }),
      template({ id: 'b', title: 'x', prompt: '做一张 Poster', category: '电商' }),
      template({ id: 'c', title: 'y', summary: '节日咖啡', category: '海报' }),
    ];
    const ids = (c: string, q: string) => filterOfficial(list, c, q).map((t) => t.id);
    expect(ids('', '')).toEqual(['a', 'b', 'c']);
    expect(ids('海报', '')).toEqual(['a', 'c']);
    expect(ids('', ' 咖啡 ')).toEqual(['a', 'c']);
    expect(ids('', 'poster')).toEqual([]);
    expect(ids('电商', 'Poster')).toEqual(['b']);
  });

  test('one request per page load, shared by every caller; a failure is forgotten', async () => {
    const server = new FakeLoomhall();
    await freshModules(server);
    server.failures.set('GET /api/market/official-templates', [502]);
    const { loadOfficialTemplates } = await import('../src/pages/market/official_templates');
    await expect(loadOfficialTemplates()).rejects.toThrow('磁盘已满');
    server.official = [{ template_key: 'a', title: 'A', image: 'https://img.test/a.png' }];
    const a = loadOfficialTemplates();
    const b = loadOfficialTemplates();
    expect(a).toBe(b);
    expect((await a).map((t) => t.id)).toEqual(['a']);
    expect((await loadOfficialTemplates()).map((t) => t.id)).toEqual(['a']);
    expect(server.calls.filter((c) => c.path === '/api/market/official-templates')).toHaveLength(2);
  });
});

describe('community templates', () => {
  test("the list is the reply's data, else its items; icons only as http(s) addresses", () => {
    const item = (name: string, icon: string) => ({ id: 1, identifier: name, name, icon, payload: '{"node_count":4}' });
    expect(communityList({ data: [item('d', 'https://i.test/1.png')], items: [item('i', '')] })).toMatchObject([
      { name: 'd', icon: 'https://i.test/1.png', nodes: 4, assets: 0, size: 0, installCount: 0 },
    ]);
    expect(communityList({ items: [item('i', 'javascript:x')] })).toMatchObject([{ name: 'i', icon: '' }]);
    expect(communityList({ items: [item('r', '//host/x.png')] })[0].icon).toBe('');
    expect(communityList({ data: null })).toEqual([]);
    // A payload that is not JSON counts as nothing.
    expect(communityList({ data: [{ id: 2, payload: '{' }] })[0]).toMatchObject({ nodes: 0, assets: 0, size: 0 });
  });
});

describe('developer states', () => {
  test.each([
    [null, 'apply', 'none'],
    [{ status: 0 }, 'reviewing', 'reviewing'],
    [{ status: 1 }, 'publish', 'empty'],
    [{ status: 2, reason: '信息不全' }, 'apply', 'refused'],
    [{ status: 3 }, 'disabled', 'refused'],
    [{ status: 'approved' }, 'disabled', 'refused'],
  ])('record %o: publish dialog %s, mine tab %s', (developer, face, mine) => {
    const m = mineOf({ developer, items: [] });
    expect(publishFace(m.developer)).toBe(face);
    expect(mineFace(m)).toBe(mine);
  });

  test.each([
    ['-abc', false],
    ['abc-', false],
    ['Abc', false],
    ['a--b', false],
    ['my-studio', true],
    ['my-studio-2', true],
  ])('namespace %o accepted: %s', (ns, ok) => {
    expect(NAMESPACE_RULE.test(ns)).toBe(ok);
  });
});

describe('publishing', () => {
  test('the body: trimmed name, the item to update, no empty description, the cover file', () => {
    const items = mineOf({ developer: { status: 1 }, items: [{ id: 77, name: '旧模板' }] }).items;
    expect(
      publishBody('c1', { target: 'new', name: ' 海报 ', description: '  ', category: '其他', tags: ['a'] }, items),
    ).toEqual({ canvas_id: 'c1', name: '海报', category: '其他', tags: ['a'], canvas_version: '0.2.21' });
    expect(
      publishBody('c1', { target: '77', name: 'x', description: ' 说明 ', category: '海报', cover: 'f9' }, items),
    ).toMatchObject({ item_id: 77, description: '说明', cover_file_id: 'f9', tags: [] });
  });

  test('cover candidates are the image nodes held in the library, in node order', () => {
    const node = (id: string, type: string, metadata: Record<string, unknown>, title = ''): CanvasNode => ({
      id,
      type,
      title,
      position: { x: 0, y: 0 },
      width: 1,
      height: 1,
      metadata,
    });
    const doc = {
      nodes: [
        node('a', 'image', { storageKey: 'file:f1', content: 'blob:x' }, '封面'),
        node('b', 'image', { content: 'file:f2' }),
        node('c', 'image', { content: 'https://x/y.png' }),
        node('d', 'video', { storageKey: 'file:f3' }),
        node('e', 'image', { storageKey: 'file:' }),
      ],
    } as unknown as CanvasDocument;
    expect(coverCandidates(doc, (id) => `raw/${id}`)).toEqual([
      { fileId: 'f1', title: '封面', url: 'raw/f1' },
      { fileId: 'f2', title: '图片', url: 'raw/f2' },
    ]);
  });
});

describe('official template canvas', () => {
  test.each([
    ['竖版 9：16 海报', '9:16', 203, 360],
    ['比例 5:4', '4:3', 360, 270],
    ['横版 16 比 9', '16:9', 360, 203],
    ['1.5 : 1 的横幅', '3:2', 360, 240],
    ['21:9 超宽', '16:9', 360, 203],
    ['没有比例', '3:4', 270, 360],
  ])('prompt %o gives %s (%i x %i)', (prompt, ratio, w, h) => {
    expect(imageRatio(prompt)).toBe(ratio);
    expect(imageSize(ratio)).toEqual({ width: w, height: h });
  });

  test('nodes reaching to 1200 x 520 give k 0.83; the scale stays within 0.4 and 1', () => {
    const at = (x: number, y: number, width: number, height: number) =>
      ({ position: { x, y }, width, height }) as CanvasNode;
    expect(fitViewport([at(840, 260, 360, 260)])).toEqual({ x: 100, y: 110, k: 0.83 });
    expect(fitViewport([at(0, 0, 300, 300)]).k).toBe(1);
    expect(fitViewport([at(0, 0, 9000, 300)]).k).toBe(0.4);
  });

  test('an image template: instructions, the example, the image to generate at (440, 0)', () => {
    const t = template({
      id: 'poster',
      title: '开业海报',
      summary: '一张竖版海报',
      prompt: '竖版 9：16 开业海报',
      ratio: 0.5625,
    });
    const doc = buildOfficialTemplateCanvas(t, [t]);
    expect(doc.title).toBe('开业海报');
    expect(doc.connections).toEqual([]);
    const [info, example, generate] = doc.nodes;
    expect(info).toMatchObject({ type: 'text', title: '使用说明', position: { x: 0, y: 0 }, width: 360, height: 240 });
    expect(info.metadata).toMatchObject({ status: 'success', fontSize: 13 });
    expect(info.metadata.content).toBe(
      '一张竖版海报\n\n需求:竖版 9：16 开业海报\n\n把右边节点提示词里【】中的示例值换成你自己的(店名、产品、价格、日期等),再点生成。点开节点就能看到、修改提示词。',
    );
    expect(example).toMatchObject({
      type: 'image',
      title: '效果示例',
      position: { x: 0, y: 280 },
      width: 360,
      height: 640,
      metadata: { content: 'https://img.test/a.png', status: 'success' },
    });
    expect(generate).toMatchObject({
      type: 'image',
      title: '开业海报',
      position: { x: 440, y: 0 },
      width: 203,
      height: 360,
      metadata: {
        content: '',
        status: 'idle',
        generation: { prompt: '竖版 9：16 开业海报', paramsOverride: { size: '9:16' } },
      },
    });
    expect(doc.viewport).toEqual({ x: 100, y: 110, k: 0.7 });
    expect(new Set(doc.nodes.map((n) => n.id)).size).toBe(3);
    expect(generate.id).toMatch(/^image-\d+-[0-9a-z]+$/);
  });

  test.each([
    ['视频', 'video', 420, 236],
    ['其他', 'text', 360, 260],
  ])('output %s generates a %s of %i x %i; a video example comes before the image', (output, type, w, h) => {
    const t = template({ output, prompt: '需求', brief: '简短', video: 'https://v.test/a.mp4' });
    const doc = buildOfficialTemplateCanvas(t, [t]);
    expect(doc.nodes[1]).toMatchObject({
      type: 'video',
      width: 360,
      height: 203,
      metadata: { content: 'https://v.test/a.mp4', mimeType: 'video/mp4' },
    });
    expect(doc.nodes[2]).toMatchObject({ type, width: w, height: h, position: { x: 440, y: 0 } });
    expect(doc.nodes[2].metadata.generation?.prompt).toBe(type === 'video' ? '简短' : '需求');
  });

  test('a full set takes its poster request from the named template and lays the texts at x 840', () => {
    const poster = template({ id: 'new-product-poster', brief: '新品海报 3:4' });
    const set = template({
      id: 'combo-new-product',
      output: '全套',
      prompt: '全套需求',
      video: 'https://v.test/x.mp4',
    });
    const doc = buildOfficialTemplateCanvas(set, [poster, set]);
    expect(doc.nodes.map((n) => [n.type, n.title, n.position.x, n.position.y])).toEqual([
      ['text', '使用说明', 0, 0],
      ['image', '效果示例', 0, 300],
      ['image', '上新海报', 440, 0],
      ['text', '朋友圈文案', 840, 0],
      ['text', '抖音文案', 840, 300],
    ]);
    expect(doc.nodes[0].height).toBe(260);
    expect(doc.nodes[2].metadata.generation?.prompt).toBe('新品海报 3:4');
    const other = buildOfficialTemplateCanvas(template({ id: 'plan', output: '全套', prompt: '一周计划' }), []);
    expect(other.nodes.map((n) => n.title)).toEqual(['使用说明', '效果示例', '一周内容计划']);
    expect(other.nodes[2].metadata.generation?.prompt).toBe('一周计划');
  });

  test('the builder writes only http(s) media', () => {
    const t = template({ image: 'javascript:alert(1)', video: '//cdn/x.mp4' });
    const doc = buildOfficialTemplateCanvas(t, [t]);
    expect(doc.nodes.filter((n) => n.title === '效果示例')).toEqual([]);
  });
});
