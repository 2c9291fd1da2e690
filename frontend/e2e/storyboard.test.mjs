// A storyboard as a new user builds it in headless Chromium against loomhall and the stand-in:
// a script imported into cards, each shot's video generated from its picture, its subtitle
// extracted, and the film saved from the canvas menu: joined in x order with its SRT, burnt in,
// or one shot saved as its own file.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { loomhallAs, openPage, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();
const run = promisify(execFile);
// A film export ends when loomhall's join does: on a loaded machine ffmpeg's re-encoding of the
// clips alone took 50 s and more, so the wait is loomhall's own limit for joining three clips
// (3 min + 1 min a clip), not a guess at how fast it runs.
const EXPORT_LIMIT = 6 * 60_000;

// Three shots: aliases, a full-width colon, "EXT.", names split by 、 and ，, one scene in two shots.
const SCRIPT = `第一集 开学
## 镜头 1
- 镜别：全景
- 内外: EXT.
- 地点: 校门口
- 人物: 林夏、王老师
- 画面: 红色的校门前林夏奔跑
- 对白: 「快走,要迟到了」
## 第2镜
- 景别: 中景
- 内外景：内景
- 场景: 教室
- 出场人物: 王老师，小周
- 画面描述: 绿色的黑板前王老师转身
## 3.
- shot: 特写
- location: 校门口
- cast: 林夏
- description: 蓝色的天空下林夏抬头
- 台词: 无
`;

// The mean colour of a frame at `at` seconds, of the whole picture or of its lowest quarter,
// as gray bytes (one per pixel) or one RGB triple.
async function frame(file, at, { lower = false } = {}) {
  const filter = lower ? 'crop=iw:ih/4:0:ih*3/4,format=gray' : 'scale=1:1,format=rgb24';
  const { stdout } = await run(
    'ffmpeg',
    ['-v', 'error', '-ss', String(at), '-i', file, '-frames:v', '1', '-vf', filter, '-f', 'rawvideo', '-'],
    { encoding: 'buffer', maxBuffer: 1 << 24 },
  );
  return stdout;
}

const hue = ([r, g, b]) =>
  r > g + 60 && r > b + 60 ? 'red' : g > r + 40 && g > b + 40 ? 'green' : b > r + 60 && b > g + 60 ? 'blue' : 'other';

async function probe(file) {
  const { stdout } = await run('ffprobe', [
    '-v',
    'error',
    '-show_entries',
    'stream=codec_name,codec_type:format=duration',
    '-of',
    'json',
    file,
  ]);
  const info = JSON.parse(stdout);
  return {
    codecs: info.streams.map((s) => `${s.codec_type}:${s.codec_name}`).sort(),
    seconds: Number(info.format.duration),
  };
}

// A web view without the clips' decoder, as the desktop program's may be: every video element
// fails to load, so what is known of a clip comes from its file.
function withoutVideoDecoder() {
  const src = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
  Object.defineProperty(HTMLMediaElement.prototype, 'src', {
    configurable: true,
    get() {
      return src.get.call(this);
    },
    set(value) {
      if (!(this instanceof HTMLVideoElement)) return src.set.call(this, value);
      if (value) setTimeout(() => this.dispatchEvent(new Event('error')), 0);
    },
  });
}

describe('storyboard', () => {
  test('a script becomes cards; shots generate their pictures, subtitles and one film', async () => {
    const { page, shell, check } = await openPage(env);
    const generations = [];
    page.on('request', (req) => {
      if (req.method() === 'POST' && new URL(req.url()).pathname === '/api/generations')
        generations.push(JSON.parse(req.postData() || 'null'));
    });
    await signInByPassword(page);
    const api = loomhallAs(env, shell);
    const title = '开学 第1集';
    const project = await api('POST', '/api/projects', { type: 'single', title });
    const id = project.canvases[0].id;
    const first = {
      id: 'shot-old',
      type: 'shot',
      title: '镜头',
      position: { x: -100, y: 360 },
      width: 200,
      height: 220,
      metadata: { shotNumber: 1, shotType: '中景', shotScene: '内景', status: 'idle' },
    };
    await api('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, {
      id,
      title,
      nodes: [first],
      connections: [],
      viewport: { x: 300, y: 200, k: 0.5 },
    });
    await page.reload();
    await page.getByText(title, { exact: true }).first().click();
    await page.locator(`[data-canvas-editor="${id}"]`).waitFor();
    const stored = async () => await api('GET', `/api/canvas/${id}`);

    // an empty script cannot be imported; one without headings is refused with the format hint
    await page.getByRole('button', { name: '导入分镜', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: '导入分镜剧本' });
    const importButton = dialog.getByRole('button', { name: '导入', exact: true });
    assert.equal(await importButton.isDisabled(), true);
    await dialog.getByRole('textbox').fill('- 景别: 中景\n- 台词: 你好');
    await importButton.click();
    await page.getByText('未识别到任何镜头,请检查分镜格式(每个镜头一节:## 镜头 N)').waitFor();
    assert.equal((await stored()).nodes.length, 1, 'nothing added');

    // the view far from where the cards go: a middle-button drag twice across the window
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    for (let i = 0; i < 2; i++) {
      await page.mouse.move(1100, 700);
      await page.mouse.down({ button: 'middle' });
      await page.mouse.move(150, 150, { steps: 6 });
      await page.mouse.up({ button: 'middle' });
    }
    await page.getByRole('button', { name: '导入分镜', exact: true }).click();
    await dialog.getByRole('textbox').fill(SCRIPT);
    await importButton.click();
    await page.getByText('已导入 3 个镜头、3 个角色、2 个场景').waitFor();

    const doc = await until('the cards stored', async () => {
      const d = await stored();
      return d.nodes.length === 9 && d.connections.length === 8 && d;
    });
    // the view shows what came in: every new card lies in the window
    for (const n of doc.nodes.filter((x) => x.id !== 'shot-old')) {
      const b = await page.locator(`[data-node-id="${n.id}"]`).boundingBox();
      const size = page.viewportSize();
      assert.ok(b && b.x >= 0 && b.y >= 0 && b.x + b.width <= size.width && b.y + b.height <= size.height, n.id);
    }
    const byId = new Map(doc.nodes.map((n) => [n.id, n]));
    const centre = (n) => [n.position.x + n.width / 2, n.position.y + n.height / 2];
    const shots = doc.nodes.filter((n) => n.type === 'shot').sort((a, b) => a.position.x - b.position.x);
    assert.deepEqual(
      shots.map((n) => n.metadata.shotNumber),
      [1, 2, 3, 4],
      'numbered by x',
    );
    assert.deepEqual(shots.slice(1).map(centre), [
      [320, 470],
      [640, 470],
      [960, 470],
    ]);
    assert.deepEqual(
      shots.slice(1).map((n) => [n.metadata.shotType, n.metadata.shotScene]),
      [
        ['全景', '外景'],
        ['中景', '内景'],
        ['特写', '内景'],
      ],
    );
    const named = (type, field) =>
      doc.nodes
        .filter((n) => n.type === type)
        .map((n) => [n.metadata[field], ...centre(n)])
        .sort((a, b) => a[1] - b[1]);
    assert.deepEqual(named('character', 'characterName'), [
      ['林夏', 0, -80],
      ['王老师', 280, -80],
      ['小周', 560, -80],
    ]);
    assert.deepEqual(named('scene', 'sceneName'), [
      ['校门口', 0, 140],
      ['教室', 280, 140],
    ]);
    for (const c of doc.connections) {
      assert.match(byId.get(c.fromNodeId).type, /^(character|scene)$/);
      assert.equal(byId.get(c.toNodeId).type, 'shot');
    }
    const gate = doc.nodes.find((n) => n.metadata.sceneName === '校门口');
    assert.deepEqual(
      doc.connections
        .filter((c) => c.fromNodeId === gate.id)
        .map((c) => byId.get(c.toNodeId).metadata.shotNumber)
        .sort(),
      [2, 4],
      'one scene card feeds both shots',
    );

    // the header's character library lists the imported characters; a rename reaches loomhall
    await page.locator('[data-editor-header]').getByRole('button', { name: '角色库' }).click();
    const library = page.locator('[data-library-panel="character"]');
    for (const name of ['林夏', '王老师', '小周']) await library.getByText(name, { exact: true }).waitFor();
    await library.getByText('小周', { exact: true }).dblclick();
    await library.getByRole('textbox').fill('周同学');
    await library.getByRole('textbox').press('Enter');
    await until('the rename stored', async () =>
      (await stored()).nodes.some((n) => n.metadata.characterName === '周同学'),
    );
    await library.getByRole('button', { name: '关闭' }).click();
    await library.waitFor({ state: 'detached' });

    // the second shot's panel: its number, assembled prompt and linked cards
    const open = async (shot) => {
      // the cards in view again (an opened panel pans the view to itself), then a click at the
      // card's centre: on its preview once it has a video
      await page.getByRole('button', { name: '重置视图' }).click();
      await page.locator(`[data-node-id="${shot.id}"]`).click();
      const panel = page.locator(`[data-card-panel="${shot.id}"]`);
      await panel.waitFor();
      return panel;
    };
    let panel = await open(shots[1]);
    await panel.getByText('镜头设置 · 02').waitFor();
    await panel.getByText('角色 2 个', { exact: true }).waitFor();
    await panel.getByText('场景 1 个', { exact: true }).waitFor();
    const assembled = await panel.locator('[data-assembled-prompt]').innerText();
    assert.match(
      assembled,
      /^全景·外景镜头\n场景「校门口」:见参考图\n角色「林夏」:见参考图\n角色「王老师」:见参考图\n/,
    );
    assert.match(assembled, /画面\/台词:红色的校门前林夏奔跑 「快走,要迟到了」/);

    // three shots, three video tasks, each carrying its picture
    for (const shot of shots.slice(1)) {
      panel = await open(shot);
      const before = generations.length;
      await panel.getByRole('button', { name: '生成本镜视频' }).click();
      await until('the video task', () => generations.length > before);
    }
    const videos = generations.filter((g) => g.type === 'video');
    assert.equal(videos.length, 3);
    for (const [i, picture] of ['红色的校门前林夏奔跑', '绿色的黑板前王老师转身', '蓝色的天空下林夏抬头'].entries())
      assert.ok(videos[i].prompt.includes(picture), `task ${i + 1} carries ${picture}`);
    const done = await until(
      'three shot videos',
      async () => {
        const d = await stored();
        const list = shots.slice(1).map((s) => d.nodes.find((n) => n.id === s.id));
        return list.every((n) => n.metadata.status === 'success' && /^file:/.test(n.metadata.storageKey)) && list;
      },
      90000,
    );
    for (const n of done) assert.deepEqual([n.width, n.height], [200, 220], 'the card keeps its size');

    // the spoken words become the subtitle; a shot with nobody speaking has none
    panel = await open(shots[1]);
    await panel.getByRole('button', { name: '提取' }).click();
    await page.getByText('字幕已提取').waitFor();
    await until('the subtitle stored', async () => {
      const n = (await stored()).nodes.find((x) => x.id === shots[1].id);
      return n.metadata.shotSubtitle === '快走,要迟到了';
    });
    panel = await open(shots[3]);
    await panel.getByRole('button', { name: '提取' }).click();
    await page.getByText('这一镜无字幕').waitFor();

    // each clip is playable; loomhall joins them in x order and burns a track in
    const dir = await mkdtemp(join(tmpdir(), 'storyboard-'));
    const raw = async (fileId, name) => {
      const res = await fetch(`${env.services.base}/api/files/${fileId}/raw`, {
        headers: { Authorization: `Bearer ${shell.secrets.get('canvas.token')}` },
      });
      assert.equal(res.status, 200);
      const file = join(dir, name);
      await writeFile(file, Buffer.from(await res.arrayBuffer()));
      return file;
    };
    let total = 0;
    const ids = done.map((n) => n.metadata.storageKey.slice(5));
    for (const [i, fileId] of ids.entries()) {
      const clip = await probe(await raw(fileId, `clip${i}.mp4`));
      assert.deepEqual(clip.codecs, ['audio:aac', 'video:h264']);
      const stored = done[i].metadata.durationMs;
      assert.ok(Math.abs(clip.seconds * 1000 - stored) < 100, `clip ${i} lasts ${clip.seconds} s, stored ${stored} ms`);
      total += clip.seconds;
    }
    const srt = '1\n00:00:00,000 --> 00:00:02,000\n快走,要迟到了\n';
    const joined = await api('POST', '/api/video/concat', {
      file_ids: ids,
      name: '开学 第1集-成片.mp4',
      subtitle_srt: srt,
      project_id: project.id,
    });
    assert.equal(joined.subtitled, true);
    const film = await probe(await raw(joined.file_id, 'film.mp4'));
    assert.deepEqual(film.codecs, ['audio:aac', 'video:h264']);
    assert.ok(Math.abs(film.seconds - total) < 0.5, `the film lasts ${film.seconds}, the clips ${total}`);

    // the film from the canvas menu: saved as the title's film with its SRT beside it
    const joins = [];
    page.on('request', (req) => {
      if (req.method() === 'POST' && new URL(req.url()).pathname === '/api/video/concat')
        joins.push(JSON.parse(req.postData() || 'null'));
    });
    shell.saveAnswer = (args) => join(dir, 'saved', String(args.defaultPath));
    const menu = async (entry) => {
      await page.getByRole('button', { name: '打开画布菜单' }).click();
      await page.getByRole('menuitem', { name: entry }).click();
    };
    await menu('导出成片(附 SRT 字幕)');
    await page.getByText('成片与字幕(SRT)已导出').waitFor({ timeout: EXPORT_LIMIT });
    const filmPath = join(dir, 'saved', '开学 第1集-成片.mp4');
    const srtPath = join(dir, 'saved', '开学 第1集-成片.srt');
    assert.deepEqual([...shell.written.keys()].sort(), [filmPath, srtPath].sort());
    const exportedPath = join(dir, 'exported.mp4');
    await writeFile(exportedPath, shell.written.get(filmPath));
    const exported = await probe(exportedPath);
    assert.deepEqual(exported.codecs, ['audio:aac', 'video:h264']);
    assert.ok(Math.abs(exported.seconds - total) < 0.5, `the exported film lasts ${exported.seconds}`);
    const starts = [0, done[0].metadata.durationMs, done[0].metadata.durationMs + done[1].metadata.durationMs];
    const colours = [];
    for (const at of starts) colours.push(hue(await frame(exportedPath, at / 1000 + 0.5)));
    assert.deepEqual(colours, ['red', 'green', 'blue'], 'the clips in x order');
    const firstEnd = (ms) => new Date(ms).toISOString().slice(11, 23).replace('.', ',');
    const srtText = shell.written.get(srtPath).toString('utf8');
    assert.equal(srtText, `1\n00:00:00,000 --> ${firstEnd(done[0].metadata.durationMs)}\n快走,要迟到了\n`);
    assert.equal(joins.length, 1);
    assert.deepEqual(joins[0].file_ids, ids);
    assert.equal(joins[0].subtitle_srt, undefined, 'nothing burnt in');

    // burnt in: the same track goes to loomhall and the lower picture carries the words
    shell.written.clear();
    await menu('导出成片并烧录字幕');
    await page.getByText('带字幕成片已导出').waitFor({ timeout: EXPORT_LIMIT });
    assert.equal(joins.length, 2);
    assert.equal(joins[1].subtitle_srt, srtText);
    assert.deepEqual([...shell.written.keys()], [filmPath], 'no SRT once burnt in');
    const burntPath = join(dir, 'burnt.mp4');
    await writeFile(burntPath, shell.written.get(filmPath));
    const plain = await frame(exportedPath, 1, { lower: true });
    const burnt = await frame(burntPath, 1, { lower: true });
    const changed = plain.reduce((n, v, i) => n + (Math.abs(v - burnt[i]) > 40 ? 1 : 0), 0);
    assert.ok(changed > 50, `the subtitle changes ${changed} pixels of the lower picture`);
    const upper = (await frame(burntPath, 1))[0] - (await frame(exportedPath, 1))[0];
    assert.ok(Math.abs(upper) < 30, 'the picture itself is the same');

    // a canvas of one generated shot saves that shot's own bytes, no join, and its SRT
    const single = await api('POST', '/api/projects', { type: 'single', title: '单镜' });
    const singleId = single.canvases[0].id;
    const own = done[0];
    await api('PUT', `/api/canvas/${singleId}?title=${encodeURIComponent('单镜')}`, {
      id: singleId,
      title: '单镜',
      nodes: [{ ...own, position: { x: 0, y: 0 }, metadata: { ...own.metadata, shotSubtitle: '快走' } }],
      connections: [],
      viewport: { x: 300, y: 200, k: 0.5 },
    });
    await page.goto(env.page0.url + '/');
    await page.getByText('单镜', { exact: true }).first().click();
    await page.locator(`[data-canvas-editor="${singleId}"]`).waitFor();
    shell.written.clear();
    await menu('导出成片(附 SRT 字幕)');
    await page.getByText('成片与字幕(SRT)已导出').waitFor({ timeout: EXPORT_LIMIT });
    assert.equal(joins.length, 2, 'one shot is not joined');
    const ownBytes = await readFile(join(dir, 'clip0.mp4'));
    assert.ok(shell.written.get(join(dir, 'saved', '单镜-成片.mp4')).equals(ownBytes), "the shot's own bytes");
    assert.equal(
      shell.written.get(join(dir, 'saved', '单镜-成片.srt')).toString('utf8'),
      `1\n00:00:00,000 --> ${firstEnd(own.metadata.durationMs)}\n快走\n`,
    );
    await rm(dir, { recursive: true, force: true });

    await check();
  });
  test('the sample script imports cards without media; a clip the view cannot decode times its subtitle', async () => {
    const { page, shell, check } = await openPage(env);
    const asked = [];
    page.on('request', (req) => {
      if (decodeURIComponent(req.url()).includes('林夏背着书包')) asked.push(req.url());
    });
    await page.addInitScript(withoutVideoDecoder);
    await signInByPassword(page);
    const api = loomhallAs(env, shell);
    // an episode of a drama opens in director mode
    const drama = await api('POST', '/api/projects', { type: 'drama', title: '示例剧', episodes: 1 });
    const id = drama.canvases[0].id;
    const episode = drama.canvases[0].title;
    await api('PUT', `/api/canvas/${id}?title=${encodeURIComponent(episode)}`, {
      id,
      title: episode,
      nodes: [],
      connections: [],
      viewport: { x: 300, y: 200, k: 0.5 },
    });
    await page.reload();
    await page.getByRole('button', { name: '刷新' }).click();
    await page.locator('.project-card[data-project-id]').filter({ hasText: '示例剧' }).click();
    await page.locator(`[data-page="project"][data-project-id="${drama.id}"] .episode-row`).first().click();
    await page.locator(`[data-canvas-editor="${id}"]`).waitFor();

    await page.getByRole('button', { name: '导入分镜', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: '导入分镜剧本' });
    await dialog.getByRole('button', { name: '填入示例' }).click();
    await dialog.getByRole('button', { name: '导入', exact: true }).click();
    await page.getByText('已导入 3 个镜头、2 个角色、2 个场景').waitFor();
    const shots = await until('the shots stored', async () => {
      const d = await api('GET', `/api/canvas/${id}`);
      const list = d.nodes.filter((n) => n.type === 'shot').sort((a, b) => a.position.x - b.position.x);
      return list.length === 3 && list;
    });
    // every card waits for its video; the picture's words are neither stored as media nor fetched
    for (const shot of shots) {
      assert.equal(shot.metadata.content, undefined);
      const card = page.locator(`[data-node-id="${shot.id}"]`);
      await card.getByText('待生成').waitFor();
      assert.equal(await card.locator('img, video').count(), 0);
    }
    assert.equal(shots[2].metadata.shotDialogue, '林夏不好意思地笑', '"台词: 无" adds nothing');
    assert.deepEqual(asked, []);

    // the first shot's clip: the length stored and shown is the file's, not the seconds asked for
    // (the gateway answers with a task it did not hand out, whose clip has its own default length)
    const scripted = await fetch(env.services.homeUrl + '/_standin/scripts', {
      method: 'POST',
      body: JSON.stringify({
        method: 'POST',
        path: '/api/v1/model-gateway/v1/videos',
        body: JSON.stringify({ task_id: 'clip-of-its-own-length' }),
      }),
    });
    assert.equal(scripted.status, 200);
    await page.locator(`[data-node-id="${shots[0].id}"]`).click();
    await page.locator(`[data-card-panel="${shots[0].id}"]`).getByRole('button', { name: '生成本镜视频' }).click();
    const done = await until(
      'the shot video',
      async () => {
        const d = await api('GET', `/api/canvas/${id}`);
        const n = d.nodes.find((x) => x.id === shots[0].id);
        return n.metadata.status === 'success' && /^file:/.test(n.metadata.storageKey) && n;
      },
      90000,
    );
    const dir = await mkdtemp(join(tmpdir(), 'storyboard-'));
    const res = await fetch(`${env.services.base}/api/files/${done.metadata.storageKey.slice(5)}/raw`);
    assert.equal(res.status, 200);
    const clipPath = join(dir, 'clip.mp4');
    await writeFile(clipPath, Buffer.from(await res.arrayBuffer()));
    const clipMs = (await probe(clipPath)).seconds * 1000;
    assert.ok(Math.abs(done.metadata.durationMs - clipMs) < 100, `stored ${done.metadata.durationMs}, file ${clipMs}`);
    assert.ok(Math.abs(done.metadata.durationMs - done.metadata.shotDuration * 1000) > 500, 'not the asked seconds');
    await page
      .locator(`[data-node-id="${shots[0].id}"]`)
      .getByText(`${(done.metadata.durationMs / 1000).toFixed(1)}s`, { exact: true })
      .waitFor();

    // the film of the one shot with a video: the others named first, one save question, the SRT
    // beside the film under the chosen name and timed by the clip
    shell.saveAnswer = () => join(dir, '我的片子.mp4');
    await page.getByRole('button', { name: '打开画布菜单' }).click();
    await page.getByRole('menuitem', { name: '导出成片(附 SRT 字幕)' }).click();
    await page.getByText('还有 2 个镜头没有视频,本次只导出已生成的 1 个').waitFor();
    await page.getByText('成片与字幕(SRT)已导出').waitFor({ timeout: EXPORT_LIMIT });
    assert.equal(shell.calls.filter((c) => c.cmd === 'plugin:dialog|save').length, 1);
    const end = new Date(done.metadata.durationMs).toISOString().slice(11, 23).replace('.', ',');
    assert.equal(
      shell.written.get(join(dir, '我的片子.srt'))?.toString('utf8'),
      `1\n00:00:00,000 --> ${end}\n要迟到了!\n`,
    );
    assert.ok(shell.written.get(join(dir, '我的片子.mp4'))?.equals(await readFile(clipPath)));
    await rm(dir, { recursive: true, force: true });
    await check();
  });
});
