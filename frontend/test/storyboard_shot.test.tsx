// A shot's video settings on its model, its frames, the agent's storyboard on an open editor,
// and the card libraries.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { useState } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import '../src/canvas';
import type { CanvasNode, Connection, NodeMetadata } from '../src/canvas/types';
import type { AgentToolHost } from '../src/agent/canvas_tool_host';
import { buildAgentTools } from '../src/agent/canvas_tools';
import { runTool } from '../src/agent/run_tool';
import { headerHooks } from '../src/editor/header/header_hooks';
import { useAgentPanelStore, type CanvasContext } from '../src/stores/agent_panel_store';
import { CardPanel } from '../src/storyboard/CardPanel';
import { shotMedia } from '../src/canvas/nodes/shot/shot_media';
import { LibraryPanel } from '../src/storyboard/LibraryPanel';
import { layoutAgentStoryboard } from '../src/storyboard/layout';
import {
  chooseShotFrames,
  LAST_FRAME_IGNORED,
  NO_FRAMES,
  normaliseRatio,
  normaliseResolution,
  normaliseScene,
  ONE_FRAME_ONLY,
  readRatio,
  shotCapabilities,
  shotVideoParams,
} from '../src/storyboard/shot_params';
import { useDirector, type DirectorDeps } from '../src/storyboard/use_director';
import { exportFilmWithSrt } from '../src/storyboard';
import { createShotRun } from '../src/storyboard/shot_run';
import type { NodeRunDeps } from '../src/generation/node_run_deps';
import { RunningRegistry } from '../src/editor/running_registry';
import { defaultConfig } from '../src/generation/model_config';

afterEach(cleanup);

const node = (id: string, type: string, x: number, metadata: NodeMetadata = {}): CanvasNode => ({
  id,
  type,
  title: id,
  position: { x, y: 0 },
  width: 200,
  height: 220,
  metadata,
});

describe('shot ratio, resolution and reference use on a model', () => {
  test.each([
    ['an offered ratio stays', '9:16', { aspect_ratios: ['16:9', '9:16'] }, '9:16'],
    ['portrait on a landscape-only model', '9:16', { aspect_ratios: ['16:9', '21:9'] }, '16:9'],
    ['portrait finds the first portrait', '3:4', { aspect_ratios: ['21:9', '1:1', '9:16'] }, '9:16'],
    ['square counts as landscape', '1:1', { aspect_ratios: ['9:16', '21:9', '4:3'] }, '21:9'],
    ['no landscape at all: 16:9 is not offered, so the first', '4:3', { aspect_ratios: ['9:16'] }, '9:16'],
    ['auto entries are ignored', 'auto', { aspect_ratios: ['auto', '4:3', '16:9'] }, '4:3'],
    ['adaptive stays when listed', 'adaptive', { aspect_ratios: ['16:9', 'adaptive'] }, 'adaptive'],
    ['without a list: 16:9 and 9:16', '3:4', undefined, '9:16'],
    ['a pixel size reads as its ratio', '1280x720', { aspect_ratios: ['9:16', '16:9'] }, '16:9'],
    ['a tall pixel size that is no labelled ratio', '700x1000', { aspect_ratios: ['16:9', '9:16'] }, '9:16'],
  ])('%s', (_what, size, limits, want) => {
    expect(normaliseRatio(size, limits)).toBe(want);
  });

  test.each([
    ['1280x720', '16:9'],
    ['1080x1920', '9:16'],
    ['1000x1000', '1:1'],
    // 1.43 is 0.1 from 4:3: kept as it is
    ['1000x700', '1000x700'],
    ['16:9', '16:9'],
  ])('the pixel size %s reads as %s', (size, want) => {
    expect(readRatio(size)).toBe(want);
  });

  test.each([
    ['1080P', { resolutions: ['720p', '1080p'] }, '1080'],
    ['4k', { resolutions: ['480p', '720p'] }, '720'],
    ['4k', { resolutions: ['480p', '1080p'] }, '480'],
    ['', undefined, '720'],
    ['480p', undefined, '480'],
  ])('the resolution %s on %j becomes %s', (value, limits, want) => {
    expect(normaliseResolution(value, limits)).toBe(want);
  });

  test.each([
    ['i2v', { scenes: ['i2v', 'flf2v'] }, 'i2v'],
    ['r2v', { scenes: ['i2v'] }, 'auto'],
    ['flf2v', undefined, 'auto'],
  ])('the reference use %s on %j becomes %s', (value, limits, want) => {
    expect(normaliseScene(value, limits)).toBe(want);
  });

  test('what a model offers', () => {
    expect(shotCapabilities(undefined)).toEqual({
      scene: false,
      seed: true,
      negativePrompt: true,
      sound: false,
      firstFrame: true,
      lastFrame: false,
      size: true,
    });
    expect(
      shotCapabilities({
        scenes: ['t2v', 'r2v'],
        no_seed: true,
        no_negative_prompt: true,
        audio: true,
        sizing: 'none',
      }),
    ).toEqual({
      scene: true,
      seed: false,
      negativePrompt: false,
      sound: true,
      firstFrame: false,
      lastFrame: false,
      size: false,
    });
    expect(shotCapabilities({ scenes: ['flf2v'] })).toMatchObject({ firstFrame: true, lastFrame: true });
  });
});

describe('shotVideoParams', () => {
  const config = {
    model: 'v::m',
    vquality: '720p',
    size: '1:1',
    videoScene: 'flf2v',
    videoGenerateAudio: 'true',
    seed: 7,
    seedLocked: true,
    negativePrompt: '水印',
  };
  test('the shot wins over the configuration, each value normalised to the model', () => {
    const limits = {
      resolutions: ['480p', '1080p'],
      aspect_ratios: ['16:9', '9:16'],
      durations: [5, 10],
      scenes: ['i2v'],
    };
    const p = shotVideoParams(
      config,
      { shotDuration: 8, size: '3:4', vquality: '1080p', generateAudio: 'false', seed: 11, seedLocked: false },
      limits,
    );
    expect(p).toMatchObject({
      model: 'v::m',
      videoSeconds: '10',
      vquality: '1080',
      size: '1080x1920',
      videoScene: 'auto',
      videoGenerateAudio: 'false',
      seed: 11,
      seedLocked: false,
      negativePrompt: '水印',
    });
  });

  test('the configuration fills in; a model without seeds or negative prompts gets neither', () => {
    const p = shotVideoParams(config, {}, { no_seed: true, no_negative_prompt: true, sizing: 'none' });
    expect(p).toMatchObject({ videoSeconds: '5', vquality: '720', size: 'auto', videoGenerateAudio: 'true' });
    expect(p.seedLocked).toBe(false);
    expect('seed' in p).toBe(false);
    expect(p.negativePrompt).toBe('');
    // no limits: 16:9 and 9:16 are offered; the configured square counts as landscape
    expect(shotVideoParams(config, {}, undefined)).toMatchObject({ size: '1280x720', seed: 7, seedLocked: true });
  });
});

describe('chooseShotFrames', () => {
  const img = (n: number) => ({ url: `http://127.0.0.1/${n}.png`, storageKey: `file:${n}` });
  const chosen = (which: 'First' | 'End', n: number) => ({
    [`shot${which}Frame`]: img(n).url,
    [`shot${which}FrameKey`]: img(n).storageKey,
  });
  const FLF = { scenes: ['i2v', 'flf2v'] };
  test.each([
    [
      'flf2v with nothing chosen takes the first two connected',
      { vscene: 'flf2v' },
      [1, 2, 3],
      FLF,
      'flf2v',
      1,
      2,
      undefined,
    ],
    [
      'a chosen first frame is not taken again',
      { vscene: 'flf2v', ...chosen('First', 1) },
      [1, 2],
      FLF,
      'flf2v',
      1,
      2,
      undefined,
    ],
    [
      'a chosen last frame keeps its place',
      { vscene: 'flf2v', ...chosen('End', 3) },
      [3, 4],
      FLF,
      'flf2v',
      4,
      3,
      undefined,
    ],
    [
      'flf2v with one image falls back to the first frame',
      { vscene: 'flf2v' },
      [1],
      FLF,
      'i2v',
      1,
      undefined,
      ONE_FRAME_ONLY,
    ],
    [
      'flf2v with no image is a reference run',
      { vscene: 'flf2v' },
      [],
      FLF,
      'reference',
      undefined,
      undefined,
      NO_FRAMES,
    ],
    [
      'without flf2v the connected images stay references',
      {},
      [1, 2],
      FLF,
      'reference',
      undefined,
      undefined,
      undefined,
    ],
    [
      'both chosen, last frames allowed',
      { ...chosen('First', 1), ...chosen('End', 2) },
      [],
      FLF,
      'flf2v',
      1,
      2,
      undefined,
    ],
    [
      'a last frame the model cannot use is dropped',
      { ...chosen('First', 1), ...chosen('End', 2) },
      [],
      undefined,
      'i2v',
      1,
      undefined,
      LAST_FRAME_IGNORED,
    ],
    [
      'a first frame on a model without first frames',
      chosen('First', 1),
      [],
      { scenes: ['r2v'] },
      'reference',
      undefined,
      undefined,
      undefined,
    ],
  ])('%s', (_what, shot, connected, limits, mode, first, last, note) => {
    const got = chooseShotFrames(shot, connected.map(img), limits);
    expect(got.mode).toBe(mode);
    expect(got.first?.storageKey).toBe(first === undefined ? undefined : `file:${first}`);
    expect(got.last?.storageKey).toBe(last === undefined ? undefined : `file:${last}`);
    expect(got.note).toBe(note);
  });
});

describe('layoutAgentStoryboard', () => {
  const centre = (n: CanvasNode) => [n.position.x + n.width / 2, n.position.y + n.height / 2];
  test('cards once per name, shots right of the existing ones, empty entries skipped', () => {
    const { nodes, connections } = layoutAgentStoryboard(
      [
        { description: '雨夜街头', dialogue: '别走', characters: ['甲', ' 乙 '], sceneName: '街', shotType: '近景' },
        {},
        null,
        { description: '', subtitle: '字', characters: ['甲', '甲'], sceneName: '屋', shotScene: '外景' },
        { description: '空镜', sceneName: '街' },
      ],
      [node('old', 'shot', 100), node('older', 'shot', -400)],
    );
    const shots = nodes.filter((n) => n.type === 'shot');
    expect(shots.map(centre)).toEqual([
      [520, 470],
      [840, 470],
      [1160, 470],
    ]);
    expect(shots.map((n) => n.metadata)).toMatchObject([
      {
        shotNumber: 1,
        shotType: '近景',
        shotDialogue: '雨夜街头 角色对镜头说:「别走」',
        shotSubtitle: '别走',
        prompt: '雨夜街头',
      },
      { shotNumber: 2, shotScene: '外景', shotSubtitle: '字' },
      { shotNumber: 3, shotDialogue: '空镜', prompt: '空镜' },
    ]);
    expect(shots[1].metadata?.shotDialogue).toBeUndefined();
    expect(shots[1].metadata?.prompt).toBeUndefined();
    const cards = (type: string, field: string) =>
      nodes.filter((n) => n.type === type).map((n) => [n.title, n.metadata?.[field], ...centre(n)]);
    expect(cards('character', 'characterName')).toEqual([
      ['甲', '甲', 0, -80],
      ['乙', '乙', 280, -80],
    ]);
    expect(cards('scene', 'sceneName')).toEqual([
      ['街', '街', 0, 140],
      ['屋', '屋', 280, 140],
    ]);
    const byId = new Map(nodes.map((n) => [n.id, n]));
    const links = connections.map(
      (c) => `${byId.get(c.fromNodeId)!.title}>${String(byId.get(c.toNodeId)!.metadata?.shotNumber)}`,
    );
    expect(links.sort()).toEqual(['乙>1', '屋>2', '甲>1', '甲>2', '街>1', '街>3'].sort());
  });

  test.each([
    ['bare words are wrapped once', '上来吧。', '车停下 角色对镜头说:「上来吧。」'],
    ['a named speaker is kept', '司机:「上来吧。」', '车停下 司机:「上来吧。」'],
    ['a full-width colon names one too', '司机：上来吧', '车停下 司机：上来吧'],
    ['its own quotes are kept', '「上来吧」他说', '车停下 「上来吧」他说'],
    [
      'a colon deep in a sentence is no speaker',
      '我说了一句很长的话然后他回答我说:好',
      '车停下 角色对镜头说:「我说了一句很长的话然后他回答我说:好」',
    ],
  ])('dialogue: %s', (_, dialogue, want) => {
    const { nodes } = layoutAgentStoryboard([{ description: '车停下', dialogue }], []);
    expect(nodes.find((n) => n.type === 'shot')?.metadata?.shotDialogue).toBe(want);
  });

  test.each([
    ['7 s on a 5/10 model', { seconds: 7 }, { durations: [5, 10] }, { shotDuration: 5 }],
    ['8 s on a 5/10 model', { seconds: 8 }, { durations: [5, 10] }, { shotDuration: 10 }],
    ['2 s without limits', { seconds: 2 }, undefined, { shotDuration: 4 }],
    ['6.6 s without limits', { seconds: 6.6 }, undefined, { shotDuration: 7 }],
    ['9:16 on a landscape-only model', {}, { aspect_ratios: ['16:9', '21:9'] }, { size: '16:9', vquality: '720' }],
    ['aspect and resolution as given without limits', {}, undefined, { size: '9:16', vquality: '1080p' }],
  ])('%s', (_what, extra, limits, want) => {
    const { nodes } = layoutAgentStoryboard([{ description: '画面', ...extra }], [], {
      aspect: '9:16',
      resolution: '1080p',
      videoModel: 'v::m',
      limits,
    });
    expect(nodes[0].metadata).toMatchObject({ model: 'v::m', ...want });
  });
});

// An editor stand-in: the director hook with the canvas held in state.
function Editor(props: { start: CanvasNode[]; seen: { nodes: CanvasNode[]; links: Connection[] }; panel?: string }) {
  const [nodes, setNodes] = useState(props.start);
  const [links, setLinks] = useState<Connection[]>([]);
  props.seen.nodes = nodes;
  props.seen.links = links;
  const { message } = AntApp.useApp();
  const deps: DirectorDeps = {
    canvasId: 'c1',
    nodes,
    connections: links,
    nodesNow: () => props.seen.nodes,
    title: () => '片',
    projectId: () => 'p1',
    panelNode: props.panel ?? null,
    panelFrame: () => ({ scale: 1, maxWidth: 600, maxHeight: 800 }),
    runningNode: null,
    palette: { node: { panel: '#fff', text: '#000' } } as DirectorDeps['palette'],
    message,
    append: (added, more) => {
      setNodes((l) => [...l, ...added]);
      setLinks((l) => [...l, ...more]);
    },
    patchNode: (id, patch) =>
      setNodes((l) => l.map((n) => (n.id === id ? { ...n, metadata: { ...n.metadata, ...patch } } : n))),
    closePanel: () => undefined,
    runShot: () => undefined,
    stop: () => undefined,
    addNode: (type) => setNodes((l) => [...l, node(`new-${type}`, type, 0)]),
    focusNode: () => undefined,
    deleteNodes: (ids) => setNodes((l) => l.filter((n) => !ids.includes(n.id))),
  };
  const d = useDirector(deps);
  return (
    <>
      {d.library}
      {d.panel}
    </>
  );
}

function toolHost(): AgentToolHost {
  const context = {
    snapshot: {
      projectId: 'c1',
      title: '片',
      nodes: [],
      connections: [],
      selectedNodeIds: [],
      viewport: { x: 0, y: 0, k: 1 },
    },
    loaded: true,
    generationDefaults: {},
    waiting: {},
    generating: [],
    workflowActive: false,
    canUndo: false,
  } as unknown as CanvasContext;
  return {
    canvas: () => context,
    storyboard: () => useAgentPanelStore.getState().applyStoryboard as ReturnType<AgentToolHost['storyboard']>,
  } as AgentToolHost;
}

describe('the open editor', () => {
  test('lays out the agent storyboard while mounted, and only then', async () => {
    const seen = { nodes: [] as CanvasNode[], links: [] as Connection[] };
    const tools = buildAgentTools(toolHost());
    const call = async (args: Record<string, unknown>) =>
      JSON.parse((await runTool(tools.all, 'add_storyboard', args)).content[0].text) as Record<string, unknown>;
    const view = render(
      <AntApp>
        <Editor start={[node('s0', 'shot', 0)]} seen={seen} />
      </AntApp>,
    );
    let answer: Record<string, unknown> = {};
    await act(async () => {
      answer = await call({
        shots: [{ description: '海边', characters: ['甲'], sceneName: '海' }, { description: '日落' }],
      });
    });
    expect(answer.summary).toBe('已铺出 2 个镜头、1 个角色、1 个场景');
    const data = answer.data as { characters: { name: string; nodeId: string }[] };
    expect(data.characters).toEqual([{ name: '甲', nodeId: seen.nodes.find((n) => n.type === 'character')!.id }]);
    expect(seen.nodes.filter((n) => n.type === 'shot')).toHaveLength(3);
    expect(seen.links).toHaveLength(2);
    await screen.findByText('Agent 已按剧本铺出 2 个镜头');

    view.unmount();
    expect(useAgentPanelStore.getState().applyStoryboard).toBeNull();
    expect(((await call({ shots: [{ description: '海边' }] })) as { code: string }).code).toBe('NO_OPEN_CANVAS');
  });

  test('the header opens a library of the canvas; the film export reaches the mounted editor', async () => {
    const seen = { nodes: [] as CanvasNode[], links: [] as Connection[] };
    render(
      <AntApp>
        <Editor start={[node('c', 'character', 0, { characterName: '林夏', characterDesc: '短发' })]} seen={seen} />
      </AntApp>,
    );
    act(() => headerHooks.openLibrary?.('other-canvas', 'character'));
    expect(document.querySelector('[data-library-panel]')).toBeNull();
    act(() => headerHooks.openLibrary?.('c1', 'scene'));
    screen.getByText('还没有场景,点击下方添加');
    fireEvent.click(screen.getByRole('button', { name: '添加场景' }));
    expect(seen.nodes.map((n) => n.type)).toEqual(['character', 'scene']);
    act(() => headerHooks.openLibrary?.('c1', 'character'));
    screen.getByText('短发');
    // nothing on this canvas is a generated shot yet
    await act(() => exportFilmWithSrt('c1'));
    await screen.findByText('还没有已生成的镜头视频');
  });
});

// A picture picked in a card's panel is stored as a picture, so every reader of the card's
// medium (shot cards, the film, generation) takes it as one.
describe('a picture picked for a card', () => {
  test.each([
    ['no type, no name', 'http://127.0.0.1:9/raw/abc', '街口', undefined, 'image/png'],
    ['no type, named by its address', 'http://127.0.0.1:9/raw/猫.JPG?v=2', '猫', undefined, 'image/jpeg'],
    ['no type, named by its title', 'http://127.0.0.1:9/raw/abc', '海.webp', undefined, 'image/webp'],
    ['its own type', 'http://127.0.0.1:9/raw/abc', '图', 'image/gif', 'image/gif'],
    ['a non-picture type on an image node', 'http://127.0.0.1:9/raw/abc.png', '图', 'text/plain', 'image/png'],
  ])('%s', (_what, content, title, mimeType, want) => {
    const seen = { nodes: [] as CanvasNode[], links: [] as Connection[] };
    const pic = {
      ...node('pic', 'image', 0, { content, status: 'success', ...(mimeType ? { mimeType } : {}) }),
      title,
    };
    render(
      <AntApp>
        <Editor start={[node('c', 'character', 0, { characterName: '林夏' }), pic]} seen={seen} panel="c" />
      </AntApp>,
    );
    fireEvent.click(document.querySelector(`.card-panel-choices button[title="${title}"]`)!);
    const stored = seen.nodes.find((n) => n.id === 'c')!.metadata ?? {};
    expect(stored).toMatchObject({ content, mimeType: want });
    expect(shotMedia(stored)).toEqual({ kind: 'image', url: content });
  });
});

describe('LibraryPanel', () => {
  const props = () => ({
    nodes: [
      node('a', 'prop', 0, { propName: '雨伞', propDesc: '红色' }),
      node('b', 'prop', 0, {}),
      node('c', 'character', 0, { characterName: '甲' }),
    ],
    onClose: vi.fn(),
    onAdd: vi.fn(),
    onFocus: vi.fn(),
    onDelete: vi.fn(),
    onUpdateMetadata: vi.fn(),
  });
  test('lists the kind only, renames in place, Escape cancels, a blank name is not saved', () => {
    const p = props();
    render(<LibraryPanel kind="prop" {...p} />);
    screen.getByText('道具库');
    expect(screen.getAllByText(/雨伞|未命名道具/).map((e) => e.textContent)).toEqual(['雨伞', '未命名道具']);
    expect(screen.queryByText('甲')).toBeNull();

    fireEvent.doubleClick(screen.getByText('雨伞'));
    fireEvent.change(screen.getByRole('textbox'), { target: { value: ' 黑伞 ' } });
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter' });
    expect(p.onUpdateMetadata).toHaveBeenCalledWith('a', { propName: '黑伞' });

    fireEvent.doubleClick(screen.getByText('未命名道具'));
    fireEvent.change(screen.getByRole('textbox'), { target: { value: '斗笠' } });
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Escape' });
    fireEvent.doubleClick(screen.getByText('未命名道具'));
    fireEvent.change(screen.getByRole('textbox'), { target: { value: '  ' } });
    fireEvent.blur(screen.getByRole('textbox'));
    expect(p.onUpdateMetadata).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getAllByRole('button', { name: '定位到画布' })[1]);
    expect(p.onFocus).toHaveBeenCalledWith('b');
  });

  test('delete asks first', async () => {
    const p = props();
    render(<LibraryPanel kind="prop" {...p} />);
    fireEvent.click(screen.getAllByRole('button', { name: '删除' })[0]);
    await screen.findByText('删除该道具?');
    screen.getByText('将同时删除画布上的节点');
    expect(p.onDelete).not.toHaveBeenCalled();
    const confirm = screen.getAllByRole('button').find((b) => /确\s*定|OK/.test(b.textContent ?? ''));
    fireEvent.click(confirm!);
    expect(p.onDelete).toHaveBeenCalledWith('a');
  });
});

describe('shot card settings', () => {
  const base = {
    onClose: () => undefined,
    images: [
      { id: 'i1', url: 'http://127.0.0.1/1.png', title: '图1', storageKey: 'file:1' },
      { id: 'i2', url: 'http://127.0.0.1/2.png', title: '图2', storageKey: 'file:2' },
    ],
    onPickImage: () => undefined,
    isRunning: false,
    onGenerate: () => undefined,
    onStop: () => undefined,
  };
  test('a stored choice the model does not offer is replaced while the card shows', () => {
    const onChange = vi.fn();
    render(
      <CardPanel
        {...base}
        node={node('s', 'shot', 0, { size: '9:16', vquality: '4k', vscene: 'r2v' })}
        onChange={onChange}
        limits={{ aspect_ratios: ['16:9'], resolutions: ['480p', '720p'], scenes: ['i2v'] }}
      />,
    );
    expect(onChange).toHaveBeenCalledWith('s', { size: '16:9', vquality: '720', vscene: 'auto' });
  });

  test('frames list the connected images first and store URL and key; the reference group adds by key', () => {
    const onChange = vi.fn();
    const { rerender } = render(
      <CardPanel
        {...base}
        node={node('s', 'shot', 0, {})}
        connectedImages={[base.images[1]]}
        onChange={onChange}
        limits={{ scenes: ['i2v', 'flf2v'] }}
      />,
    );
    const first = screen.getByRole('group', { name: '首帧' });
    const order = [...first.querySelectorAll('img')].map((i) => i.getAttribute('alt'));
    expect(order).toEqual(['图2', '图1']);
    fireEvent.click(first.querySelectorAll('button')[0]);
    expect(onChange).toHaveBeenLastCalledWith('s', {
      shotFirstFrame: 'http://127.0.0.1/2.png',
      shotFirstFrameKey: 'file:2',
    });
    screen.getByRole('group', { name: '尾帧' });

    rerender(
      <CardPanel {...base} node={node('c', 'character', 0, { refImageKeys: ['file:1'] })} onChange={onChange} />,
    );
    const group = screen.getByRole('group', { name: '参考图组(多张 · 三视图等,保持角色不变脸)' });
    const offered = [...group.querySelectorAll('button img')].map((i) => i.getAttribute('alt'));
    expect(offered).toEqual(['图2']);
    fireEvent.click(group.querySelector('button img')!.closest('button')!);
    expect(onChange).toHaveBeenLastCalledWith('c', { refImageKeys: ['file:1', 'file:2'] });
    fireEvent.click(screen.getByRole('button', { name: '移除' }));
    expect(onChange).toHaveBeenLastCalledWith('c', { refImageKeys: undefined });
  });
  test('a frame with no picture to choose from says how to get one', () => {
    const frames = (images: typeof base.images, connectedImages: typeof base.images) => {
      cleanup();
      render(
        <CardPanel
          {...base}
          images={images}
          connectedImages={connectedImages}
          node={node('s', 'shot', 0, {})}
          onChange={() => undefined}
          limits={{ scenes: ['i2v', 'flf2v'] }}
        />,
      );
      return ['首帧', '尾帧'].map((name) => screen.getByRole('group', { name }));
    };
    for (const g of frames([], [])) {
      expect(g.textContent).toContain('画布上还没有图片,先生成或上传一张');
      expect(g.querySelectorAll('button')).toHaveLength(0);
    }
    for (const [images, connected] of [
      [base.images, []],
      [[], [base.images[0]]],
    ])
      for (const g of frames(images, connected)) expect(g.textContent).not.toContain('画布上还没有图片');
  });
});

describe('shot run', () => {
  // A shot fed by three image nodes on a video model with the given limits.
  function harness(shotMeta: NodeMetadata, limits: Record<string, unknown>, connected = 3) {
    const config = defaultConfig();
    config.channels[0].apiKey = 'sk-test';
    config.channels[0].models[1].limits = limits;
    const images = [1, 2, 3]
      .slice(0, connected)
      .map((i) => node(`img${i}`, 'image', -300, { content: `http://127.0.0.1/${i}.png`, storageKey: `file:${i}` }));
    const state = {
      nodes: [...images, node('s', 'shot', 0, { shotDialogue: '红色的门', ...shotMeta })],
      connections: images.map((n) => ({ id: `${n.id}>s`, fromNodeId: n.id, toNodeId: 's' })),
    };
    const calls: { config: Record<string, unknown>; images: { id: string | number; name: string }[] }[] = [];
    const warnings: string[] = [];
    const registry = new RunningRegistry(
      { mark: () => undefined, unmark: () => undefined },
      (update) => (state.nodes = update(state.nodes)),
      () => undefined,
    );
    const deps = {
      nodes: () => state.nodes,
      connections: () => state.connections,
      setNodes: (u: (l: CanvasNode[]) => CanvasNode[]) => (state.nodes = u(state.nodes)),
      setRunningNode: () => undefined,
      clearRunningNode: () => undefined,
      registry,
      messages: {
        info: () => undefined,
        warning: (t: string) => warnings.push(t),
        error: () => undefined,
        success: () => undefined,
      },
      config: () => config,
      providers: {
        runVideoGeneration: (cfg: Record<string, unknown>, _prompt: string, imgs: { id: string; name: string }[]) => {
          calls.push({ config: { ...cfg }, images: imgs.map((i) => ({ id: i.id, name: i.name })) });
          return Promise.resolve({ url: 'blob:v' });
        },
        storeVideoResult: () =>
          Promise.resolve({ url: 'blob:v', storageKey: 'file:v', bytes: 9, mimeType: 'video/mp4' }),
      },
      hydrate: (ctx: unknown) => Promise.resolve(ctx),
    } as unknown as NodeRunDeps;
    return { run: createShotRun(deps), calls, warnings, state };
  }

  test.each([
    [
      'flf2v sends exactly the first two connected images as first and last frame',
      { vscene: 'flf2v' },
      { scenes: ['i2v', 'flf2v'] },
      3,
      'flf2v',
      [
        { id: 's-first-frame', name: 'first-frame.png' },
        { id: 's-last-frame', name: 'last-frame.png' },
      ],
      [],
    ],
    [
      'a chosen first frame on an i2v model sends only it; the last frame it cannot use is noted',
      { shotFirstFrame: 'http://127.0.0.1/9.png', shotFirstFrameKey: 'file:9', shotEndFrame: 'x' },
      { scenes: ['i2v'] },
      3,
      'auto',
      [{ id: 's-first-frame', name: 'first-frame.png' }],
      ['当前模型不支持首尾帧,已忽略尾帧,按首帧生成'],
    ],
    [
      'flf2v with one connected image runs from a first frame as i2v',
      { vscene: 'flf2v' },
      { scenes: ['i2v', 'flf2v'] },
      1,
      'i2v',
      [{ id: 's-first-frame', name: 'first-frame.png' }],
      ['首尾帧需要两张图,只找到一张,已按首帧生成'],
    ],
    [
      'a plain run keeps the connected images up to the model limit',
      {},
      { max_ref: 2 },
      3,
      'auto',
      [
        { id: 'img1', name: 'img1' },
        { id: 'img2', name: 'img2' },
      ],
      ['参考图共 3 张超过当前视频模型上限 2 张,已保留前 2 张,丢弃 1 张'],
    ],
  ])('%s', async (_what, meta, limits, connected, scene, images, warnings) => {
    const h = harness(meta, limits, connected);
    await h.run('s', '');
    expect(h.calls).toHaveLength(1);
    expect(h.calls[0].config.videoScene).toBe(scene);
    expect(h.calls[0].images.map((i) => i.id)).toEqual(images.map((i) => i.id));
    if (images[0]?.id === 's-first-frame')
      expect(h.calls[0].images.map((i) => i.name)).toEqual(images.map((i) => i.name));
    expect(h.warnings).toEqual(warnings);
    expect(h.state.nodes.find((n) => n.id === 's')?.metadata?.status).toBe('success');
  });

  test('the shot sends its normalised length, resolution and ratio', async () => {
    const h = harness(
      { shotDuration: 7, vquality: '1080p', size: '9:16' },
      { durations: [5, 10], resolutions: ['720p'] },
    );
    await h.run('s', '');
    expect(h.calls[0].config).toMatchObject({ videoSeconds: '5', vquality: '720', size: '720x1280' });
    expect(h.state.nodes.find((n) => n.id === 's')?.metadata?.shotDuration).toBe(5);
  });
});
