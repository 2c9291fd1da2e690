// The node views: what each type and state shows, Markdown drawn as inert text, the title, the
// ports, and that a selection change renders only the nodes whose flag flipped.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import '../src/canvas';
import { clearLiveText, committedTitle, NodeLayer, showLiveText } from '../src/canvas/nodes';
import { drawnFar, NEAR_MOUNTS_PER_FRAME } from '../src/canvas/nodes/far';
import { LiveGesture } from '../src/canvas/surface/live_gesture';
import type { CanvasNode, NodeMetadata } from '../src/canvas/types';
import { setBackendBase } from '../src/host/backend_base';
import { viewHandlers, viewNode } from './node_view_fixture';

afterEach(cleanup);

const BASE = 'http://127.0.0.1:18555';
setBackendBase(BASE);

const node = (id: string, type: string, metadata: NodeMetadata = {}, extra: Partial<CanvasNode> = {}) =>
  viewNode(id, type, { status: 'idle', ...metadata }, extra);

const handlers = viewHandlers;

function draw(nodes: CanvasNode[], selection: ReadonlySet<string> = new Set(), h = handlers()) {
  const view = render(<NodeLayer nodes={nodes} all={nodes} selection={selection} handlers={h} />);
  const el = (id: string) => view.container.querySelector<HTMLElement>(`[data-node-id="${id}"]`)!;
  return { view, h, el };
}

describe('what each view shows', () => {
  test.each<[string, CanvasNode[], string[]]>([
    ['an empty text node', [node('t', 'text', { content: '' })], ['文本节点', '点击打开组装提示词']],
    ['an empty image node', [node('i', 'image')], ['图片节点', '1024 × 1024']],
    ['an image node with a size', [node('i', 'image', { size: '1536x1024' })], ['1536 × 1024']],
    ['a config node the editor does not draw', [node('c', 'config')], ['图片节点']],
    [
      'a node of a plugin not installed',
      [node('p', 'acme-widget', { keep: 1 })],
      ['缺少插件', '节点类型 “acme-widget” 的插件未安装或未启用'],
    ],
    ['a group with one member', [node('g', 'group'), node('m', 'text', { groupId: 'g' })], ['组', '1 个节点']],
    ['a workflow parameter', [node('w', 'text', { workflowParam: true })], ['入参']],
    ['a workflow output', [node('o', 'text', { workflowOutput: true })], ['输出']],
    ['a reused step', [node('r', 'image', { runState: 'skipped' })], ['已复用']],
    ['a queued step', [node('q', 'image', { runState: 'queued' })], ['排队中']],
    ['a running step', [node('q', 'image', { runState: 'running' })], ['生成中']],
    ['an empty video node', [node('v', 'video')], ['视频节点', '1024 × 1024']],
    ['an empty audio node', [node('a', 'audio')], ['音频节点']],
    [
      'a shot',
      [node('s', 'shot', { shotNumber: 3, shotDuration: 4.25, shotDialogue: '她推门进来' })],
      ['镜头', '03', '4.3s', '中景 · 内景', '待生成', '她推门进来'],
    ],
    ['a character', [node('ch', 'character', { characterName: '林' })], ['角色', '林']],
    ['a scene', [node('sc', 'scene')], ['场景', '未命名场景', '点击上传场景图']],
    ['a prop', [node('pr', 'prop')], ['道具', '未命名道具']],
  ])('%s', (_what, nodes, texts) => {
    const { view } = draw(nodes);
    for (const t of texts) expect(view.container.textContent).toContain(t);
  });

  test('a plugin node keeps its data', () => {
    const n = node('p', 'acme-widget', { keep: { deep: [1, 2] } });
    const before = structuredClone(n);
    draw([n]);
    expect(n).toEqual(before);
  });

  test.each(['image', 'text', 'video', 'group', 'acme-widget'])('a loading %s node shows 生成中', (type) => {
    const { view } = draw([node('l', type, { status: 'loading', content: '/api/files/a/raw' })]);
    expect(view.container.querySelector('[data-node-status="loading"]')?.textContent).toBe('生成中');
    expect(view.container.querySelector('img, video')).toBeNull();
  });

  test.each([
    [
      'its message, as text',
      '<b>x</b><img src=x onerror="window.__pwned=1">',
      '<b>x</b><img src=x onerror="window.__pwned=1">',
    ],
    ['the fallback without one', undefined, '生成失败'],
  ])('a failed node shows %s; 重试 asks for a retry and nothing else', (_w, details, shown) => {
    const { view, h, el } = draw([node('e', 'image', { status: 'error', errorDetails: details, content: '/x' })]);
    expect(view.container.querySelector('[data-node-status="error"] .node-error')?.textContent).toBe(shown);
    expect(el('e').querySelector('b, img')).toBeNull();
    const retry = view.getByRole('button', { name: '重试' });
    fireEvent.pointerDown(retry, { button: 0 });
    fireEvent.click(retry);
    expect(h.retry).toHaveBeenCalledWith('e');
  });

  test.each([
    // a picture 340 units wide, drawn at zoom 1: the copy 512 pixels wide
    ['image', 'img', 'file:abc', `${BASE}/api/files/abc/raw?w=512`],
    ['video', 'video', `${BASE}/api/files/v1/raw`, `${BASE}/api/files/v1/raw`],
    ['audio', 'audio', 'blob:x', 'blob:x'],
  ])('a %s with content is a %s of its medium', (type, tag, content, src) => {
    const { view } = draw([node('m', type, { content, status: 'success' })]);
    expect(view.container.querySelector(tag)?.getAttribute('src')).toBe(src);
  });

  test.each<[string, NodeMetadata, string | null, string]>([
    ['words of an imported picture', { content: '林夏背着书包跑过街口', shotDuration: 5 }, null, '5.0s'],
    [
      'its generated video at its measured length',
      { content: 'file:v1', mimeType: 'video/mp4', durationMs: 2040, shotDuration: 5 },
      `video[src="${BASE}/api/files/v1/raw"]`,
      '2.0s',
    ],
    ['a video told by its address', { content: `${BASE}/api/files/v2/raw?x=clip.mp4` }, 'video', ''],
    [
      'a picked picture',
      { content: 'file:i1', mimeType: 'image/png' },
      `img[src="${BASE}/api/files/i1/raw?w=512"]`,
      '',
    ],
  ])('a shot card with %s', (_w, metadata, shown, length) => {
    const { view } = draw([node('s', 'shot', metadata)]);
    const media = view.container.querySelector('img, video');
    if (shown) expect(media?.matches(shown)).toBe(true);
    else {
      expect(media).toBeNull();
      expect(view.container.textContent).toContain('待生成');
    }
    if (length) expect(view.container.textContent).toContain(length);
  });

  test('a video shows the library poster of its file, and loads only metadata', () => {
    const { view } = draw([node('v', 'video', { content: `${BASE}/api/files/v1/raw`, storageKey: 'file:v1' })]);
    const v = view.container.querySelector('video')!;
    expect(v.getAttribute('poster')).toBe(`${BASE}/api/files/v1/poster`);
    expect(v.getAttribute('preload')).toBe('metadata');
    expect(view.getAllByRole('button', { name: '播放' }).length).toBeGreaterThan(0);
    expect(view.container.textContent).toContain('0:00 / 0:00');
  });

  // The window's player, once it has prepared a file, starts the first play only after as much
  // silence as it was left waiting: speech is loaded by the press that plays it.
  test.each([
    ['its stored file', { content: 'blob:x', storageKey: 'file:a1' }],
    ['a file address', { content: `${BASE}/api/files/a1/raw` }],
  ])('a speech node with %s loads nothing before it is played, and keeps its controls', (_w, metadata) => {
    const { view } = draw([node('a', 'audio', metadata)]);
    const a = view.container.querySelector('audio')!;
    expect(a.getAttribute('preload')).toBe('none');
    expect(a.hasAttribute('autoplay')).toBe(false);
    expect(a.hasAttribute('controls')).toBe(true);
  });

  test.each([
    ['a poster id outside the id form', 'file:../../etc', 'http://evil.example/api/files/x/raw'],
    ['a foreign raw-file URL', '', 'http://evil.example/api/files/x/raw'],
  ])('no poster for %s', (_w, storageKey, content) => {
    const { view } = draw([node('v', 'video', { content, storageKey })]);
    expect(view.container.querySelector('video')?.hasAttribute('poster')).toBe(false);
  });
});

describe('Markdown of text nodes is inert text', () => {
  const md = [
    '# 标题',
    '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>',
    '[点我](javascript:alert(1)) [站点](https://example.com/a)',
    '![外部](https://tracker.example/pixel.png) ![内嵌](data:image/png;base64,iVBORw0KGgo=)',
    `![库](file:f1) ![库2](${BASE}/api/files/f2/raw) ![别处](http://127.0.0.1:9/api/files/f3/raw)`,
    '',
    '| 列一 | 列二 |',
    '| --- | --- |',
    '| 甲 | 乙 |',
  ].join('\n');

  test('no raw HTML, safe links, pictures only from loomhall, inline data or object URLs', () => {
    const { el } = draw([node('t', 'text', { content: md, status: 'success' })]);
    const body = el('t');
    expect(body.querySelector('h1')?.textContent).toBe('标题');
    expect(body.querySelector('script')).toBeNull();
    expect(body.querySelector('[onerror]')).toBeNull();
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
    const srcs = [...body.querySelectorAll('img')].map((i) => i.getAttribute('src'));
    expect(srcs).toEqual([
      'data:image/png;base64,iVBORw0KGgo=',
      `${BASE}/api/files/f1/raw`,
      `${BASE}/api/files/f2/raw`,
    ]);
    const links = [...body.querySelectorAll('a')];
    for (const a of links) {
      expect(a.getAttribute('target')).toBe('_blank');
      expect(a.getAttribute('rel')).toBe('noopener noreferrer');
      expect(a.getAttribute('href') ?? '').not.toMatch(/^javascript:/i);
    }
    const hrefs = links.map((a) => a.getAttribute('href'));
    expect(hrefs).toContain('https://example.com/a');
    expect(hrefs).toContain('https://tracker.example/pixel.png');
    expect(body.querySelectorAll('table td').length).toBe(2);
  });

  test.each([
    [
      'inline, inside a paragraph',
      '看 <img src=x onerror="window.__pwned=3"><b>粗</b> 了',
      '看 <img src=x onerror="window.__pwned=3"><b>粗</b> 了',
    ],
    ['a block of its own', '<div onclick="x()">块</div>', '<div onclick="x()">块</div>'],
    ['beside Markdown', '**真粗** <i>斜</i>', '真粗 <i>斜</i>'],
  ])('raw HTML %s is shown as its literal text and makes no element', (_w, content, shown) => {
    const { el } = draw([node('t', 'text', { content, status: 'success' })]);
    const body = el('t').querySelector<HTMLElement>('.node-text-body')!;
    expect(body.textContent?.trim()).toBe(shown);
    expect(body.querySelector('img, b, i, div[onclick]')).toBeNull();
    expect((window as { __pwned?: unknown }).__pwned).toBeUndefined();
  });

  test('the prompt stands in for empty content, at the node font size', () => {
    const { el } = draw([node('t', 'text', { content: '', fontSize: 20, generation: { prompt: '**粗**' } })]);
    expect(el('t').querySelector('strong')?.textContent).toBe('粗');
    const body = el('t').querySelector<HTMLElement>('.node-text-body')!;
    expect(body.style.fontSize).toBe('20px');
    expect(body.style.lineHeight).toBe('33px');
  });
});

describe('a long text node draws what fills its box and keeps the rest', () => {
  // 4,000 numbered paragraphs, about 400,000 characters, with a table at the start
  const paras = Array.from({ length: 4000 }, (_, i) => `第${i}段 ${'文字'.repeat(48)}`);
  const content = ['| 列 | 值 |', '| --- | --- |', '| 甲 | 1 |'].join('\n') + '\n\n' + paras.join('\n\n');
  const drawn = (n: CanvasNode) => {
    const { el, view } = draw([n]);
    const ps = [...el(n.id).querySelectorAll('.node-text-body p')].map((p) => p.textContent);
    const table = el(n.id).querySelectorAll('.node-text-body td').length;
    view.unmount();
    return { ps, table };
  };

  test('a leading run of whole paragraphs, more in a larger box; the stored text stays whole', () => {
    const small = node('t', 'text', { content, status: 'success' });
    const big = node('t', 'text', { content, status: 'success' }, { width: 800, height: 600 });
    const a = drawn(small);
    const b = drawn(big);
    expect(a.table).toBe(2);
    expect(a.ps.length).toBeGreaterThan(0);
    expect(a.ps.length).toBeLessThan(paras.length);
    expect(a.ps).toEqual(paras.slice(0, a.ps.length));
    expect(b.ps.length).toBeGreaterThan(a.ps.length);
    expect(b.ps).toEqual(paras.slice(0, b.ps.length));
    expect(small.metadata?.content).toBe(content);
  });

  test('editing in place starts from the whole text', () => {
    const seen: string[] = [];
    const h = {
      ...handlers(),
      TextEditor: ({ value }: { value: string }) => {
        seen.push(value);
        return <textarea readOnly value={value} />;
      },
    };
    const n = node('t', 'text', { content, status: 'success' });
    const layer = (requests: number) => (
      <NodeLayer nodes={[n]} all={[n]} selection={new Set()} handlers={h} editRequests={new Map([['t', requests]])} />
    );
    const view = render(layer(0));
    expect(seen).toEqual([]);
    view.rerender(layer(1));
    expect(seen.at(-1)).toBe(content);
    expect(view.container.querySelector('textarea')?.value).toBe(content);
  });
});

describe('a selection change renders only the nodes whose flag flipped', () => {
  test('render counts', () => {
    const nodes = Array.from({ length: 6 }, (_, i) => node(`n${i}`, 'text', { content: `文本 ${i}` }));
    const h = handlers();
    const { view } = draw(nodes, new Set(['n0']), h);
    const rerender = (sel: string[]) => {
      h.palette.mockClear();
      view.rerender(<NodeLayer nodes={nodes} all={nodes} selection={new Set(sel)} handlers={h} />);
      return h.palette.mock.calls.length;
    };
    expect(rerender(['n0'])).toBe(0);
    expect(rerender(['n1'])).toBe(2);
    expect(rerender(['n1', 'n2', 'n3'])).toBe(2);
    expect(rerender([])).toBe(3);
  });
});

describe('an answer streaming into a text node', () => {
  test('shows the text so far inside its own node, which alone renders, until the stream ends', () => {
    const nodes = [node('s', 'text', { status: 'loading' }), node('o', 'text', { content: '别的' })];
    const h = handlers();
    const { view, el } = draw(nodes, new Set(), h);
    expect(el('s').querySelector('[data-node-status="loading"]')).not.toBeNull();
    h.palette.mockClear();
    act(() => showLiveText('s', '从前有座**山**'));
    expect(el('s').querySelector('[data-node-streaming]')?.textContent).toBe('从前有座山');
    expect(el('s').querySelector('[data-node-status="loading"]')).toBeNull();
    // no frame of any node renders again for a piece of text
    expect(h.palette).not.toHaveBeenCalled();
    act(() => clearLiveText('s'));
    expect(el('s').querySelector('[data-node-status="loading"]')).not.toBeNull();
    expect(view.container.textContent).toContain('别的');
  });
});

describe('a marquee still sweeping', () => {
  // the node's own place is 0 in the document: its stacking level alone gives the z-index
  test.each<[string, string[], string[] | undefined, { selected: boolean; full: boolean }]>([
    ['swept in', ['s'], [], { selected: true, full: false }],
    ['selected before the sweep', ['s'], ['s'], { selected: true, full: true }],
    ['selected, no sweep running', ['s'], undefined, { selected: true, full: true }],
    ['not selected', [], [], { selected: false, full: false }],
  ])('%s', (_what, sel, base, want) => {
    const nodes = [node('s', 'image')];
    // the editor's selection is the sweep's start; what it sweeps comes through the live gesture
    const live = new LiveGesture();
    if (base) live.sweep(new Set(sel.filter((id) => !base.includes(id))));
    const view = render(
      <NodeLayer nodes={nodes} all={nodes} selection={new Set(base ?? sel)} live={live} handlers={handlers()} />,
    );
    const el = view.container.querySelector<HTMLElement>('[data-node-id="s"]')!;
    expect(el.hasAttribute('data-selected')).toBe(want.selected);
    expect(!!el.querySelector('[data-node-title]')).toBe(want.full);
    expect(!!el.querySelector('[data-node-port]')).toBe(want.full);
    expect(el.style.zIndex).toBe(want.full ? '200000' : '100000');
  });
});

describe('a gesture renders only what it changes', () => {
  // each view asks for the palette once a render
  const setup = () => {
    const nodes = Array.from({ length: 40 }, (_, i) => node(`n${i}`, 'text', { content: `文本 ${i}` }));
    const h = handlers();
    const live = new LiveGesture();
    const starts = new Map(['n3', 'n4'].map((id) => [id, { x: 100, y: 100 }]));
    const layer = (carried?: Map<string, { x: number; y: number }>) => (
      <NodeLayer nodes={nodes} all={nodes} selection={new Set()} live={live} handlers={h} carriedFrom={carried} />
    );
    const view = render(layer());
    const renders = (step: () => void) => {
      h.palette.mockClear();
      act(step);
      return h.palette.mock.calls.length;
    };
    const el = (id: string) => view.container.querySelector<HTMLElement>(`[data-node-id="${id}"]`)!;
    return { live, view, layer, starts, renders, el };
  };

  test.each<[string, string[][], number[]]>([
    [
      'a marquee growing over two nodes, then one more',
      [
        ['n1', 'n2'],
        ['n1', 'n2', 'n3'],
      ],
      [2, 1],
    ],
    ['a move that sweeps the same nodes', [['n1'], ['n1']], [1, 0]],
    ['a marquee shrinking back', [['n1', 'n2', 'n3'], ['n1']], [3, 2]],
  ])('%s: the views whose mark flips', (_what, sweeps, want) => {
    const t = setup();
    expect(sweeps.map((ids) => t.renders(() => t.live.sweep(new Set(ids))))).toEqual(want);
    expect(t.el(sweeps.at(-1)![0]).hasAttribute('data-selected')).toBe(true);
  });

  test('a drag moves the carried views on each move and renders none', () => {
    const t = setup();
    t.view.rerender(t.layer(t.starts));
    expect(t.renders(() => t.live.carry({ x: 30, y: -10 }))).toBe(0);
    expect(t.el('n3').style.transform).toBe('translate(30px, -10px)');
    expect(t.renders(() => t.live.carry({ x: 60, y: 5 }))).toBe(0);
    expect(t.el('n3').style.transform).toBe('translate(60px, 5px)');
    expect(t.el('n4').style.transform).toBe('translate(60px, 5px)');
    expect(t.el('n5').style.transform).toBe('');
    // a render in the middle of the drag keeps the carried place
    t.view.rerender(t.layer(new Map(t.starts)));
    expect(t.el('n3').style.transform).toBe('translate(60px, 5px)');
  });

  test('a resize shows its box on the resized view alone, and its own size again once it ends', () => {
    const t = setup();
    const size = (id: string) => [t.el(id).style.left, t.el(id).style.top, t.el(id).style.width, t.el(id).style.height];
    const before = size('n3');
    expect(t.renders(() => t.live.resize('n3', { x: -20, y: 10, width: 420, height: 330 }))).toBe(1);
    expect(size('n3')).toEqual(['-20px', '10px', '420px', '330px']);
    expect(t.renders(() => t.live.resize('n3', { x: -20, y: 10, width: 500, height: 330 }))).toBe(1);
    expect(t.el('n3').style.width).toBe('500px');
    expect(t.renders(() => t.live.reset())).toBe(1);
    expect(size('n3')).toEqual(before);
  });
});

describe('zoomed far out', () => {
  test.each<[string, number, boolean, boolean]>([
    ['well in', 1, false, false],
    ['just above the edge', 0.31, false, false],
    ['below the edge', 0.29, false, true],
    ['just back in, still far', 0.31, true, true],
    ['far enough back in', 0.33, true, false],
    ['fitted to thousands of nodes', 0.094, true, true],
  ])('%s: k %s, far before %s, far now %s', (_what, k, was, want) => {
    expect(drawnFar(k, was)).toBe(want);
  });

  const drawFar = (nodes: CanvasNode[], selection: ReadonlySet<string> = new Set()) =>
    render(<NodeLayer nodes={nodes} all={nodes} selection={selection} handlers={handlers()} far />);

  test.each<[string, CanvasNode, string | null]>([
    ['a text node', node('t', 'text', { content: '很长的正文' }), null],
    ['an empty image node', node('i', 'image'), null],
    ['an image with its picture', node('i', 'image', { content: 'file:abc' }), `${BASE}/api/files/abc/raw?w=512`],
    [
      'a video with its library poster',
      node('v', 'video', { content: `${BASE}/api/files/v1/raw`, storageKey: 'file:v1' }),
      `${BASE}/api/files/v1/poster`,
    ],
    ['a shot card', node('s', 'shot', { shotDialogue: '她推门进来' }), null],
  ])('%s is its box, with no text and no player', (_what, n, picture) => {
    const view = drawFar([n]);
    const el = view.container.querySelector<HTMLElement>(`[data-node-id="${n.id}"]`)!;
    expect(el.querySelector('.node-body')).not.toBeNull();
    expect(el.textContent).toBe('');
    expect(el.querySelector('video, audio, button')).toBeNull();
    expect(el.querySelector('img')?.getAttribute('src') ?? null).toBe(picture);
  });

  test('crossing the edge keeps the cards and their content mounted: far out it is only hidden', () => {
    const nodes = [node('t', 'text', { content: '很长的正文' }), node('i', 'image', { content: 'file:abc' })];
    const h = handlers();
    const layer = (far: boolean) => (
      <NodeLayer nodes={nodes} all={nodes} selection={new Set()} handlers={h} far={far} />
    );
    const view = render(layer(false));
    const card = view.container.querySelector('[data-node-id="t"]');
    const clip = card!.querySelector<HTMLElement>('.node-clip')!;
    const picture = view.container.querySelector('[data-node-id="i"] .node-clip img');
    view.rerender(layer(true));
    expect(view.container.querySelector('[data-node-id="t"]')).toBe(card);
    expect(clip.isConnected && clip.style.display).toBe('none');
    expect(card!.querySelector('.node-far-picture')).toBeNull();
    // far out the picture is drawn from a copy of the width it is drawn at
    expect(view.container.querySelector('[data-node-id="i"] .node-far-picture')?.getAttribute('src')).toMatch(
      /\/api\/files\/abc\/raw\?w=\d+$/,
    );
    view.rerender(layer(false));
    expect(card!.querySelector('.node-clip')).toBe(clip);
    expect(clip.style.display).toBe('');
    expect(view.container.querySelector('[data-node-id="i"] .node-clip img')).toBe(picture);
    expect(view.container.querySelector('.node-far-picture')).toBeNull();
  });

  test('cards opened far mount their content in turns once they come near, showing their box meanwhile', async () => {
    const nodes = Array.from({ length: 2 * NEAR_MOUNTS_PER_FRAME + 5 }, (_, i) =>
      node(`t${i}`, 'text', { content: `正文 ${i}` }),
    );
    const layer = (far: boolean) => (
      <NodeLayer nodes={nodes} all={nodes} selection={new Set()} handlers={handlers()} far={far} />
    );
    const view = render(layer(true));
    const mounted = () => view.container.querySelectorAll('.node-clip').length;
    expect(mounted()).toBe(0);
    view.rerender(layer(false));
    // the frame that crosses the edge mounts nothing
    expect(mounted()).toBe(0);
    expect(view.container.textContent).toBe('');
    await waitFor(() => expect(mounted()).toBe(nodes.length));
    expect(view.container.textContent).toContain(`正文 ${nodes.length - 1}`);
  });

  test('a card that goes far again before its turn gives the turn up', async () => {
    const nodes = [node('a', 'text', { content: '正文' })];
    const layer = (far: boolean) => (
      <NodeLayer nodes={nodes} all={nodes} selection={new Set()} handlers={handlers()} far={far} />
    );
    const view = render(layer(true));
    view.rerender(layer(false));
    view.rerender(layer(true));
    await act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
    expect(view.container.querySelector('.node-clip')).toBeNull();
  });

  test.each<[string, NodeMetadata, boolean, string]>([
    ['generating', { status: 'loading' }, false, '#f59e0b'],
    ['failed', { status: 'error', errorDetails: '生成失败' }, false, '#ef4444'],
    ['failed and selected', { status: 'error' }, true, '#8b89f3'],
  ])('a far node %s says so by its border', (_what, metadata, selected, colour) => {
    const view = drawFar([node('s', 'image', metadata)], new Set(selected ? ['s'] : []));
    const body = view.container.querySelector<HTMLElement>('[data-node-id="s"] .node-body')!;
    expect(body.style.borderColor.toLowerCase()).toBe(colour);
  });

  test.each([
    [false, 'contain'],
    [true, 'fill'],
  ])('a far picture resized freely (%s) is drawn %s, as near', (freeResize, fit) => {
    const view = drawFar([node('i', 'image', { content: 'file:abc', freeResize })]);
    expect(view.container.querySelector<HTMLElement>('img')!.style.objectFit).toBe(fit);
  });

  test('badges still show; corners only on the nodes one works on', () => {
    const nodes = [node('a', 'text', { runState: 'queued' }), node('b', 'text')];
    const view = drawFar(nodes, new Set(['b']));
    const el = (id: string) => view.container.querySelector<HTMLElement>(`[data-node-id="${id}"]`)!;
    expect(el('a').textContent).toContain('排队中');
    expect(el('a').querySelectorAll('[data-node-resize]')).toHaveLength(0);
    expect(el('b').querySelectorAll('[data-node-resize]')).toHaveLength(4);
    fireEvent.pointerEnter(el('a'));
    expect(el('a').querySelectorAll('[data-node-resize]')).toHaveLength(4);
  });
});

describe('ports', () => {
  test.each([
    ['config', false],
    ['group', true],
    ['image', true],
  ])('a %s node has an output port: %s', (type, out) => {
    const { el } = draw([node('x', type)]);
    fireEvent.pointerEnter(el('x'));
    expect(!!el('x').querySelector('[data-node-port="source"]')).toBe(out);
    expect(!!el('x').querySelector('[data-node-port="target"]')).toBe(type !== 'group');
  });
});

describe('corners', () => {
  test('near, only a hovered, selected or resized node carries its four corners', () => {
    const nodes = [node('idle', 'text'), node('sel', 'image'), node('hov', 'text'), node('rs', 'text')];
    const live = new LiveGesture();
    const view = render(
      <NodeLayer nodes={nodes} all={nodes} selection={new Set(['sel'])} live={live} handlers={handlers()} />,
    );
    const el = (id: string) => view.container.querySelector<HTMLElement>(`[data-node-id="${id}"]`)!;
    const corners = (id: string) =>
      [...el(id).querySelectorAll('[data-node-resize]')].map((c) => c.getAttribute('data-node-resize'));
    expect(corners('idle')).toEqual([]);
    expect(corners('sel')).toEqual(['nw', 'ne', 'sw', 'se']);
    fireEvent.pointerEnter(el('hov'));
    expect(corners('hov')).toHaveLength(4);
    // a resize that took the pointer off its node keeps the corners until it ends
    act(() => live.resize('rs', { x: 0, y: 0, width: 400, height: 300 }));
    expect(corners('rs')).toHaveLength(4);
    fireEvent.pointerLeave(el('hov'));
    act(() => live.reset());
    expect(corners('hov')).toEqual([]);
    expect(corners('rs')).toEqual([]);
  });
});

describe('title', () => {
  test.each([
    ['新名字', '旧名', '新名字'],
    ['  新名字  ', '旧名', '新名字'],
    ['   ', '旧名', '旧名'],
    ['', '', '未命名节点'],
  ])('typed %j over %j commits %j', (typed, old, want) => {
    expect(committedTitle(typed, old)).toBe(want);
  });

  test('double-click, type and Enter report the new title; Escape keeps the old', () => {
    const { view, h, el } = draw([node('i', 'image')], new Set(['i']));
    const label = () => el('i').querySelector('[data-node-title] span')!;
    expect(label().textContent).toBe('节点 i');
    fireEvent.doubleClick(label());
    const input = view.container.querySelector('input')!;
    fireEvent.change(input, { target: { value: '  海报  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(h.titleChange).toHaveBeenCalledWith('i', '海报');
    fireEvent.doubleClick(label());
    fireEvent.change(view.container.querySelector('input')!, { target: { value: '别的' } });
    fireEvent.keyDown(view.container.querySelector('input')!, { key: 'Escape' });
    expect(h.titleChange).toHaveBeenCalledTimes(1);
    expect(view.container.querySelector('input')).toBeNull();
  });
});
