import { describe, expect, test, vi } from 'vitest';
import type { CanvasNode } from '../src/canvas/types';
import { safeFileName } from '../src/storage/safe_file_name';
import {
  EXPORT_FAILED,
  EXPORT_FAILED_PLAIN,
  exportFailed,
  exportFinalCut,
  filmFileName,
  shotsWithoutVideo,
  NOT_BURNT,
  NOT_SYNCED,
  NOTHING_TO_BURN,
  NO_SHOT_VIDEOS,
  SAVED,
  SAVED_BURNT,
  SAVED_WITH_SRT,
  subtitleFromAnswer,
  type ExportDeps,
} from '../src/storyboard/director';
import { followLinks, layoutImport, renumberShots } from '../src/storyboard/layout';
import { headingNumber, parseStoryboard } from '../src/storyboard/parse';
import {
  assembleShotPrompt,
  durationNotice,
  NO_TEXT_IN_PICTURE,
  normaliseDuration,
} from '../src/storyboard/shot_prompt';
import { buildSubtitles, splitCues } from '../src/storyboard/subtitles';

const node = (id: string, type: string, x: number, metadata: Record<string, unknown> = {}, y = 0): CanvasNode => ({
  id,
  type,
  title: id,
  position: { x, y },
  width: 200,
  height: 220,
  metadata,
});

describe('script headings', () => {
  test.each([
    ['## 镜头 03', 3],
    ['## 第2镜', 2],
    ['### 第 12 个镜头', 12],
    ['## 7.', 7],
    ['# 4）', 4],
    ['**分镜 #005**', 5],
    ['Shot 9', 9],
    ['镜头', null],
    ['## shot', null],
    ['## 开场', undefined],
    ['7.', undefined],
    ['- 台词: 镜头里有人', undefined],
    ['  ## 镜头 4', 4],
    ['\t### 第 6 镜', 6],
    ['   ## 8、', 8],
  ])('%s', (line, want) => {
    expect(headingNumber(line)).toBe(want);
  });
});

describe('parseStoryboard', () => {
  test('fields by alias and either colon, names split, scenes shared', () => {
    const script = [
      'Episode notes before the first heading are ignored',
      '- 角色: 路人',
      '## 镜头 03',
      '- 镜别：近景',
      '- 内外: EXT.',
      '* 地点: 街口',
      '- 人物：林, 王、李',
      '- 画面描述: 三人走来',
      '- 对白: 「走吧」',
      '- 字幕: 走吧',
      '- 备注: 不认识的字段',
      '镜头',
      '+ int/ext: Interior',
      '- Location: 街口',
      '- cast: 王；赵  林 王',
      '- dialogue:',
      '## 第5镜',
      '- 场景: 屋内',
      '- 内外景: 夜',
    ].join('\r\n');
    const p = parseStoryboard(script);
    expect(p.shots.map((s) => [s.key, s.shotNumber])).toEqual([
      ['shot-1', 3],
      ['shot-2', 2],
      ['shot-3', 5],
    ]);
    expect(p.shots[0]).toMatchObject({
      shotType: '近景',
      shotScene: '外景',
      sceneName: '街口',
      characterNames: ['林', '王', '李'],
      description: '三人走来',
      shotDialogue: '「走吧」',
      shotSubtitle: '走吧',
    });
    expect(p.shots[1]).toMatchObject({ shotScene: '内景', characterNames: ['王', '赵', '林'] });
    expect(p.shots[1].shotDialogue).toBeUndefined();
    expect(p.shots[2].shotScene).toBe('夜');
    expect(p.characters).toEqual([
      { key: 'char-1', name: '林' },
      { key: 'char-2', name: '王' },
      { key: 'char-3', name: '李' },
      { key: 'char-4', name: '赵' },
    ]);
    expect(p.scenes).toEqual([
      { key: 'scene-1', name: '街口' },
      { key: 'scene-2', name: '屋内' },
    ]);
    const into = (to: string) =>
      p.connections
        .filter((c) => c.toKey === to)
        .map((c) => c.fromKey)
        .sort();
    expect(into('shot-1')).toEqual(['char-1', 'char-2', 'char-3', 'scene-1']);
    expect(into('shot-2')).toEqual(['char-1', 'char-2', 'char-4', 'scene-1']);
    expect(into('shot-3')).toEqual(['scene-2']);
  });

  test('a field named like a heading stays a field of its shot', () => {
    const p = parseStoryboard('## 镜头 1\n镜头景别: 特写\nshot: 远景');
    expect(p.shots).toHaveLength(1);
    expect(p.shots[0].shotType).toBe('远景');
  });

  test('an indented heading opens its own shot; "无", "-" and empty values set nothing', () => {
    const p = parseStoryboard(
      [
        '## 镜头 3',
        '- 台词: 「走」',
        '- 字幕: 走',
        '  ## 镜头 4',
        '- 台词: 无',
        '- 字幕: -',
        '- 画面: 无',
        '- 场景:  ',
        '- 角色: 无',
        '- 景别: 近景',
      ].join('\n'),
    );
    expect(p.shots.map((s) => s.shotNumber)).toEqual([3, 4]);
    expect(p.shots[0]).toMatchObject({ shotDialogue: '「走」', shotSubtitle: '走' });
    expect(p.shots[1]).toEqual({ key: 'shot-2', shotNumber: 4, shotType: '近景', characterNames: [] });
    expect(p.characters).toEqual([]);
    expect(p.scenes).toEqual([]);
  });

  test('a script without headings gives no shots', () => {
    expect(parseStoryboard('- 景别: 中景\n- 台词: 你好').shots).toEqual([]);
  });
});

describe('imported layout', () => {
  const parsed = parseStoryboard(
    '## 镜头 1\n- 场景: 街\n- 角色: 甲、乙\n- 画面: 红色的街\n- 台词: 「走」\n## 镜头 2\n- 场景: 街\n- 字幕: 好',
  );
  test('cards beside the existing shots, the picture going into the dialogue', () => {
    const existing = [node('old', 'shot', 100, {}), node('img', 'image', 5000, {})];
    const { nodes, connections } = layoutImport(parsed, existing);
    const centre = (n: CanvasNode) => [n.position.x + n.width / 2, n.position.y + n.height / 2];
    const shots = nodes.filter((n) => n.type === 'shot');
    expect(shots.map(centre)).toEqual([
      [520, 470],
      [840, 470],
    ]);
    expect(shots[0].metadata).toMatchObject({
      shotNumber: 1,
      shotDialogue: '红色的街 「走」',
      prompt: '红色的街',
    });
    // no medium yet: the picture's words are never a media address
    for (const s of shots) expect(s.metadata).not.toHaveProperty('content');
    expect(shots[1].metadata?.shotDialogue).toBeUndefined();
    expect(shots[1].metadata?.shotSubtitle).toBe('好');
    const chars = nodes.filter((n) => n.type === 'character');
    expect(chars.map((n) => [n.title, n.metadata?.characterName, ...centre(n)])).toEqual([
      ['甲', '甲', 0, -80],
      ['乙', '乙', 280, -80],
    ]);
    const byId = new Map(nodes.map((n) => [n.id, n]));
    expect(connections.every((c) => byId.get(c.toNodeId)?.type === 'shot')).toBe(true);
    expect(connections).toHaveLength(4);
  });

  test('shots are numbered by x, then y, and an ordered list is kept as it is', () => {
    const list = [
      node('a', 'shot', 300, { shotNumber: 1 }),
      node('b', 'shot', 0, { shotNumber: 1 }, 50),
      node('c', 'shot', 0, { shotNumber: 9 }, 10),
      node('t', 'text', -5, {}),
    ];
    const out = renumberShots(list);
    expect(out.map((n) => n.metadata?.shotNumber)).toEqual([3, 2, 1, undefined]);
    expect(renumberShots(out)).toBe(out);
  });
});

describe('fields that follow the links', () => {
  const img = (id: string, key?: string) =>
    node(id, 'image', 0, {
      content: `https://x/${id}.png`,
      mimeType: 'image/png',
      ...(key ? { storageKey: key } : {}),
    });
  const link = (from: string, to: string) => ({ id: `${from}-${to}`, fromNodeId: from, toNodeId: to });

  test('a card takes its picture as a picture, also from an image node without a type', () => {
    const list = [
      node('i', 'image', 0, { content: 'https://x/a.jpg', storageKey: 'file:a' }),
      // stored before pictures carried their type
      node('c', 'character', 0, {
        content: 'https://x/a.jpg',
        storageKey: 'file:a',
        mimeType: '',
        refImageKeys: ['file:a'],
      }),
    ];
    const out = followLinks(list, [link('i', 'c')]);
    expect(out.find((n) => n.id === 'c')?.metadata?.mimeType).toBe('image/jpeg');
    expect(followLinks(out, [link('i', 'c')])).toBe(out);
  });

  test('a card takes its first upstream picture and every key; a shot its cast and first scene', () => {
    const list = [
      img('i1', 'file:1'),
      img('i2'),
      img('i3', 'file:3'),
      node('empty', 'image', 0, { content: '' }),
      node('c', 'character', 0, { characterName: ' 林 ' }),
      node('c2', 'character', 0, { characterName: '' }),
      node('sc', 'scene', 0, { sceneName: '街' }),
      node('sc2', 'scene', 0, { sceneName: '屋' }),
      node('p', 'prop', 0, { propName: '伞', content: 'https://x/own.png' }),
      node('s', 'shot', 0, {}),
      node('lone', 'shot', 0, { shotCharacters: ['旧'], shotSceneName: '旧' }),
    ];
    const links = [
      link('empty', 'c'),
      link('i1', 'c'),
      link('i2', 'c'),
      link('i3', 'c'),
      link('c2', 's'),
      link('c', 's'),
      link('sc2', 's'),
      link('sc', 's'),
      link('p', 's'),
    ];
    const out = followLinks(list, links);
    const by = (id: string) => out.find((n) => n.id === id)!.metadata;
    expect(by('c')).toMatchObject({
      content: 'https://x/i1.png',
      storageKey: 'file:1',
      refImageKeys: ['file:1', 'file:3'],
    });
    expect(by('p')?.content).toBe('https://x/own.png');
    expect(by('s')).toMatchObject({ shotCharacters: ['林'], shotSceneName: '屋' });
    expect(by('lone')?.shotCharacters).toBeUndefined();
    expect(by('lone')?.shotSceneName).toBeUndefined();
    expect(followLinks(out, links)).toBe(out);
  });
});

describe('subtitles', () => {
  test.each([
    ['短句。后面是一句正好有十八个字的第二句话啊啊', ['短句。', '后面是一句正好有十八个字的第二句话啊啊']],
    [
      '一二三四五六七八九十一，三四五六七八九十一二三四五六七八九十',
      ['一二三四五六七八九十一，', '三四五六七八九十一二三四五六七八九十'],
    ],
    ['abcdefghijklmnopqrstuvwxyz', ['abcdefghijklmnopqrst', 'uvwxyz']],
    ['第一行\n\n  第二行！？', ['第一行', '第二行！？']],
    // marks alone join the cue before them; a first cue of marks alone stays
    ['这是……我哥的字。', ['这是……', '我哥的字。']],
    ['好的。\n……\n走吧', ['好的。……', '走吧']],
    ['……走了。', ['……', '走了。']],
    ['{\\an8}顶部<b>粗</b>\\N换行', ['｛＼an8｝顶部＜b＞粗＜/b＞＼N换行']],
    ['有\u0007控制\u0000符', ['有 控制 符']],
    ['   ', []],
  ])('cues of %j', (text, want) => {
    expect(splitCues(text)).toEqual(want);
  });

  test('one 5 s shot of one cue', () => {
    expect(buildSubtitles([{ subtitle: '你好', shotDuration: 5 }])).toBe('1\n00:00:00,000 --> 00:00:05,000\n你好\n');
  });

  test('cues share their shot by length, offset by the shots before, numbered across the film', () => {
    const srt = buildSubtitles([
      { subtitle: '一二。三四五六七八。', durationMs: 3000.4 },
      { subtitle: '', durationMs: 2000 },
      { subtitle: '尾', shotDuration: 'x', durationMs: -1 },
      { subtitle: '再见', durationMs: 3_725_001 },
    ]);
    expect(srt).toBe(
      [
        '1\n00:00:00,000 --> 00:00:00,900\n一二。\n',
        '2\n00:00:00,900 --> 00:00:03,000\n三四五六七八。\n',
        '3\n00:00:05,000 --> 00:00:10,000\n尾\n',
        '4\n00:00:10,000 --> 01:02:15,001\n再见\n',
      ].join('\n'),
    );
  });

  test('a cue too short for a millisecond joins the next, so no cue ends before it starts', () => {
    const srt = buildSubtitles([{ subtitle: '甲。乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙', durationMs: 5 }]);
    expect(srt).toBe('1\n00:00:00,000 --> 00:00:00,005\n甲。乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙乙\n');
    expect(buildSubtitles([{ subtitle: '' }, { subtitle: ' \n' }])).toBe('');
  });
});

describe('safe file names', () => {
  test.each([
    ['a/b\\c:d*e?f"g<h>i|j', 'a_b_c_d_e_f_g_h_i_j'],
    ['  我的短剧  ', '我的短剧'],
    ['line\nbreak\u0000', 'linebreak'],
    ['..', '默认'],
    [' . . ', '默认'],
    ['', '默认'],
    ['长'.repeat(150), '长'.repeat(100)],
    ['😀'.repeat(101), '😀'.repeat(100)],
  ])('%j', (text, want) => {
    expect(safeFileName(text, '默认')).toBe(want);
  });

  test('the film is named after the canvas, else the director desk', () => {
    expect(filmFileName(' 第1集: 开学 ')).toBe('第1集_ 开学-成片.mp4');
    expect(filmFileName('  ')).toBe('导演台-成片.mp4');
  });
});

describe('extraction answers', () => {
  test.each([
    ['无。', ''],
    [' 无 ', ''],
    ['“无”', '“无”'],
    ['"无"', ''],
    ['没有台词', ''],
    ['N/A', ''],
    ['None.', ''],
    ['「」', ''],
    ['  走吧 我们  ', '走吧 我们'],
    ['无所谓', '无所谓'],
  ])('%j', (answer, want) => {
    expect(subtitleFromAnswer(answer)).toBe(want);
  });
});

describe('shot prompt and length', () => {
  test('cards in connection order, defaults for what is missing, the no-text line last', () => {
    const shot = node('s', 'shot', 0, { shotType: '特写', shotDialogue: '  她笑了 ' });
    const nodes = [
      shot,
      node('c1', 'character', 0, { characterName: '林', characterAge: '25', characterDesc: '短发' }),
      node('c2', 'character', 0, {}),
      node('sc1', 'scene', 0, { sceneName: '街' }),
      node('sc2', 'scene', 0, { sceneName: '屋', sceneDesc: '不用' }),
      node('p', 'prop', 0, { propName: '伞', propDesc: '红伞' }),
    ];
    const conn = (from: string) => ({ id: from, fromNodeId: from, toNodeId: 's' });
    const prompt = assembleShotPrompt(shot, nodes, ['c1', 'sc1', 'c2', 'sc2', 'p', 'c1'].map(conn), ' 慢镜头 ');
    expect(prompt.split('\n')).toEqual([
      '特写·内景镜头',
      '场景「街」:见参考图',
      '角色「林」:25,短发',
      '角色「未命名」:见参考图',
      '道具「伞」:红伞',
      '画面/台词:她笑了',
      '慢镜头',
      NO_TEXT_IN_PICTURE,
    ]);
  });

  test.each([
    [7, { durations: [10, 5] }, 5],
    [8, { durations: [5, 10] }, 10],
    [7.5, { durations: [5, 10] }, 10],
    [undefined, { durations: [4, 6] }, 4],
    [30, undefined, 20],
    [0, { min_seconds: 2, max_seconds: 8 }, 5],
    [1, { min_seconds: 2, max_seconds: 8 }, 2],
    ['3', undefined, 3],
  ])('duration %j with %j gives %d', (value, limits, want) => {
    expect(normaliseDuration(value, limits)).toBe(want);
  });

  test('the notice names what the model allows', () => {
    expect(durationNotice(7, { durations: [5, 10] })).toBe('当前模型支持 5/10 秒,将按 5 秒生成');
    expect(durationNotice(30, undefined)).toBe('当前模型支持 1–20 秒,将按 20 秒生成');
    expect(durationNotice(5, undefined)).toBeUndefined();
  });
});

describe('film export', () => {
  const video = (id: string, x: number, extra: Record<string, unknown> = {}) =>
    node(id, 'shot', x, { content: `blob:${id}`, mimeType: 'video/mp4', storageKey: `file:${id}`, ...extra });

  function deps(nodes: CanvasNode[], concatReply: Record<string, unknown> = { file_id: 'film', subtitled: false }) {
    const saved: [string, Blob][] = [];
    const questions: string[][] = [];
    const said: string[] = [];
    const concat = vi.fn(() => Promise.resolve(concatReply));
    const d: ExportDeps = {
      nodes: () => nodes,
      title: () => 'a/b',
      projectId: () => 'p1',
      fileIdForStorageKey: (k) => Promise.resolve(k.startsWith('file:') ? k.slice(5) : null),
      mediaBlobFor: (k) => Promise.resolve(new Blob([`own ${k}`])),
      fetchRaw: (url) => Promise.resolve(new Blob([`raw ${url}`])),
      saveBlobsAs: (items) => {
        questions.push(items.map((i) => i.name));
        for (const i of items) saved.push([i.name, i.source as Blob]);
        return Promise.resolve(true);
      },
      concat,
      loading: (t) => {
        said.push(`loading ${t}`);
        return () => said.push('closed');
      },
      warning: (t) => void said.push(`warning ${t}`),
      error: (t) => void said.push(`error ${t}`),
      success: (t) => void said.push(`success ${t}`),
    };
    return { d, saved, said, concat, questions };
  }

  test('shots in x order are joined into the project, the SRT saved beside the film', async () => {
    const t = deps([
      video('b', 500, { shotSubtitle: '二', durationMs: 2000 }),
      node('plain', 'shot', 0, { content: '只有文字' }),
      video('a', 100, { shotSubtitle: '一', durationMs: 3000 }),
    ]);
    await exportFinalCut(t.d, false);
    expect(t.concat).toHaveBeenCalledWith(['a', 'b'], 'a_b-成片.mp4', undefined, 'p1');
    expect(t.saved.map(([n]) => n)).toEqual(['a_b-成片.mp4', 'a_b-成片.srt']);
    expect(await t.saved[0][1].text()).toContain('/api/files/film/raw');
    expect(await t.saved[1][1].text()).toBe(
      '1\n00:00:00,000 --> 00:00:03,000\n一\n\n2\n00:00:03,000 --> 00:00:05,000\n二\n',
    );
    // one question for both files
    expect(t.questions).toEqual([['a_b-成片.mp4', 'a_b-成片.srt']]);
    expect(t.said).toEqual([
      `warning ${shotsWithoutVideo(1, 2)}`,
      'loading 正在合并 2 个镜头…',
      `success ${SAVED_WITH_SRT}`,
      'closed',
    ]);
  });

  test('a cancelled save question claims nothing', async () => {
    const t = deps([video('a', 0, { shotSubtitle: '一' })]);
    t.d.saveBlobsAs = () => Promise.resolve(false);
    await exportFinalCut(t.d, false);
    expect(t.said).toEqual(['loading 正在导出…', 'closed']);
  });

  test('burning sends the track; a loomhall that did not burn gets the SRT saved too', async () => {
    const burnt = deps([video('a', 0, { shotSubtitle: '一' })], { file: 'file:f2', subtitled: true });
    await exportFinalCut(burnt.d, true);
    expect(burnt.concat).toHaveBeenCalledWith(['a'], 'a_b-成片.mp4', expect.stringContaining('\n一\n'), 'p1');
    expect(burnt.saved.map(([n]) => n)).toEqual(['a_b-成片.mp4']);
    expect(burnt.said).toContain(`success ${SAVED_BURNT}`);

    const old = deps([video('a', 0, { shotSubtitle: '一' })], { file_id: 'f3', subtitled: false });
    await exportFinalCut(old.d, true);
    expect(old.saved.map(([n]) => n)).toEqual(['a_b-成片.mp4', 'a_b-成片.srt']);
    expect(old.said).toEqual([
      'loading 正在合并并烧录字幕…',
      `warning ${NOT_BURNT}`,
      `success ${SAVED_WITH_SRT}`,
      'closed',
    ]);
  });

  test('one shot unburnt saves its own bytes without a join', async () => {
    const t = deps([video('a', 0, { storageKey: 'media:x' })]);
    await exportFinalCut(t.d, false);
    expect(t.concat).not.toHaveBeenCalled();
    expect(t.saved.map(([n]) => n)).toEqual(['a_b-成片.mp4']);
    expect(await t.saved[0][1].text()).toBe('own media:x');
    expect(t.said).toEqual(['loading 正在导出…', `success ${SAVED}`, 'closed']);
  });

  test.each([
    [[], false, `warning ${NO_SHOT_VIDEOS}`],
    [[video('a', 0)], true, `warning ${NOTHING_TO_BURN}`],
    [[video('a', 0), video('b', 9, { storageKey: 'media:y' })], false, `error ${NOT_SYNCED}`],
  ])('refused: %#', async (nodes, burn, want) => {
    const t = deps(nodes);
    await exportFinalCut(t.d, burn);
    expect(t.said.filter((s) => !s.startsWith('loading') && s !== 'closed')).toEqual([want]);
    expect(t.saved).toEqual([]);
    expect(t.concat).not.toHaveBeenCalled();
  });

  test.each([
    ['a join refused by loomhall', 2, 'join', new Error('合并视频失败'), `error ${exportFailed('合并视频失败')}`],
    ['a join failing without a word', 2, 'join', new Error(''), `error ${EXPORT_FAILED}`],
    [
      "one shot's save refused by the shell's text",
      1,
      'save',
      '写入文件失败: 磁盘已满',
      `error ${exportFailed('写入文件失败: 磁盘已满')}`,
    ],
    ['one shot failing without a word', 1, 'save', new Error(''), `error ${EXPORT_FAILED_PLAIN}`],
  ])('%s names what failed and claims nothing', async (_w, count, where, failure, want) => {
    const t = deps([video('a', 0), video('b', 5)].slice(0, count));
    // The shell's commands fail with text, loomhall's calls with Errors.
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors
    const fail = () => Promise.reject(failure);
    if (where === 'join') t.d.concat = fail;
    else t.d.saveBlobsAs = fail;
    await exportFinalCut(t.d, false);
    expect(t.said.filter((x) => x.startsWith('error') || x.startsWith('success'))).toEqual([want]);
    expect(t.saved).toEqual([]);
  });
});
