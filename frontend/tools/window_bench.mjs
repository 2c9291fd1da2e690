// The real window's own figures (bench/window.sh): the desktop program under Xvfb, against a
// loomhall and the stand-in on loopback, in alternating rounds of the application and of a floor
// page served by the same program in the same web view. Real input from xdotool; in the page a
// probe (window_probe.js) times what it sees. Per scenario: CPU seconds of the web process and
// the wall time, beside the floor's: typing, one image and one text generation, opening the
// canvas, panning it.
//   node window_bench.mjs BIN_DIR QUILLFEN_BIN DIST ROUNDS
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServices } from './services.mjs';
import { median, pct } from './page_bench.mjs';

const [binDir, windowBin, dist, roundsArg] = process.argv.slice(2);
const ROUNDS = Number(roundsArg) || 3;
const here = (f) => fileURLToPath(new URL(f, import.meta.url));
const TITLE = '窗口测速画布';
const TYPED = 'a quiet cat on a warm windowsi'; // 30 keys
const PICTURES = 20;
const NODES = 200;
const SHOTS = process.env.QF_WINDOW_SHOTS || '';
const DEBUG = !!process.env.QF_WINDOW_DEBUG;
// QF_WINDOW_ONLY=open,type,image,text,pan: only those scenarios (the canvas is opened always)
// QF_WINDOW_THEME=dark: the rounds in the dark theme (for QF_WINDOW_SHOTS' looks)
const ONLY = new Set((process.env.QF_WINDOW_ONLY || '').split(',').filter(Boolean));
const runs = (what) => !ONLY.size || ONLY.has(what);
// The generations: an empty image node run from its panel, a text setup node run from its card;
// the gateway takes as long as a quick real one, the answer streams in 40 pieces.
const GEN_IMAGE = 'w23';
const GEN_TEXT = 'w25';
const GATEWAY = '/api/v1/model-gateway/v1';
const GATEWAY_MS = 2000;
const IMAGE_PROMPT = '窗台上的橘猫';
const TEXT_PROMPT = 'window-bench 写一段窗台上橘猫的短文';
const ANSWER = Array.from({ length: 40 }, (_, i) => `第${i}句,窗台上的橘猫在午后的光里打盹。`);
const ANSWER_MS = 50;

// --- the canvas: 200 nodes on a grid, the first 20 pictures of 1920 x 1920 in view at k 0.5
const GEN_INDEX = { image: Number(GEN_IMAGE.slice(1)), text: Number(GEN_TEXT.slice(1)) };
function layout(pictureUrls) {
  const cols = 10;
  return Array.from({ length: NODES }, (_, i) => ({
    i,
    x: (i % cols) * 360,
    y: Math.floor(i / cols) * 360,
    width: 320,
    height: 320,
    picture: i < PICTURES ? pictureUrls[i] : undefined,
    text: i === GEN_INDEX.image || i === GEN_INDEX.text ? '' : `第 ${i} 段:窗台上的橘猫,午后的光。`,
  }));
}
const VIEWPORT = { x: 40, y: 80, k: 0.5 };

// --- the probe's orders: queued here, fetched by the page, answered by POST
const queue = [];
const waiting = new Map();
let nextId = 1;
const server = createServer((req, res) => {
  res.setHeader('Access-Control-Allow-Origin', '*');
  if (req.method === 'GET' && req.url === '/order') {
    const o = queue.shift();
    if (!o) return res.writeHead(204).end();
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(o));
    return;
  }
  if (req.method === 'POST' && req.url === '/answer') {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const a = JSON.parse(body);
      const w = waiting.get(a.id);
      waiting.delete(a.id);
      if (w && a.error) w.reject(new Error(a.error));
      else if (w) w.resolve(a.value);
      res.writeHead(204).end();
    });
    return;
  }
  res.writeHead(404).end();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const serverUrl = `http://127.0.0.1:${server.address().port}`;
const ask = (order, limit = 120000) =>
  new Promise((resolve, reject) => {
    const id = nextId++;
    const timer = setTimeout(() => reject(new Error(`no answer to ${order.do}`)), limit);
    waiting.set(id, {
      resolve: (v) => (clearTimeout(timer), resolve(v)),
      reject: (e) => (clearTimeout(timer), reject(e)),
    });
    queue.push({ ...order, id });
  });

// --- processes
const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString()) || 100;
function stat(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = s.lastIndexOf(')');
    const rest = s.slice(close + 2).split(' ');
    return {
      name: s.slice(s.indexOf('(') + 1, close),
      ppid: Number(rest[1]),
      cpu: (Number(rest[11]) + Number(rest[12])) / TICK,
    };
  } catch {
    return null;
  }
}
// The web processes under the program (WebKit names them WebKitWebProcess).
function webProcesses(root) {
  const all = readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .map((d) => ({ pid: Number(d), ...stat(d) }))
    .filter((p) => p.name);
  const under = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all)
      if (under.has(p.ppid) && !under.has(p.pid)) {
        under.add(p.pid);
        grew = true;
      }
  }
  return all.filter((p) => under.has(p.pid) && p.name.startsWith('WebKitWebProces')).map((p) => p.pid);
}
// CPU seconds of each thread of the web processes, by thread name (QF_WINDOW_DEBUG)
function threadsOf(pids) {
  const by = {};
  for (const pid of pids)
    for (const t of readdirSync(`/proc/${pid}/task`)) {
      const s = stat(`${pid}/task/${t}`);
      if (s) by[s.name] = (by[s.name] ?? 0) + s.cpu;
    }
  return by;
}
// CPU of each thread of the web processes since `from` (threadsOf), the busiest first
function threadsSince(pids, from) {
  return Object.entries(threadsOf(pids))
    .map(([k, v]) => [k, v - (from[k] ?? 0)])
    .filter(([, v]) => v > 0.005)
    .sort((a, b) => b[1] - a[1])
    .map(([k, v]) => `${k} ${v.toFixed(2)}`)
    .join(', ');
}
const cpuOf = (pids) => pids.reduce((sum, pid) => sum + (stat(pid)?.cpu ?? 0), 0);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Waits until the web process has been nearly idle for half a second (at most 15 s).
async function quiet(pids) {
  const until = Date.now() + 15000;
  let last = cpuOf(pids);
  while (Date.now() < until) {
    await sleep(500);
    const now = cpuOf(pids);
    if (now - last < 0.03) return;
    last = now;
  }
}
// QF_WINDOW_PERF=SCENARIO[,…] (open, type, image, text, pan): a perf profile of the web process
// during that scenario of the first application round, kept under QF_WINDOW_SHOTS or /tmp.
const PERF = new Set((process.env.QF_WINDOW_PERF || '').split(',').filter(Boolean));
async function profile(kind, what, pids) {
  if (kind !== 'app' || !PERF.has(what)) return async () => {};
  PERF.delete(what);
  const file = join(SHOTS || tmpdir(), `window-${what}.perf.data`);
  rmSync(file, { force: true });
  const perf = spawn('perf', ['record', '-k', '1', '-F', '499', '-g', '-o', file, '-p', pids.join(',')], {
    stdio: 'ignore',
  });
  // perf takes a while to attach on a busy machine: the scenario starts once it records
  while (!existsSync(file) && perf.exitCode === null) await sleep(50);
  await sleep(1000);
  return async () => {
    perf.kill('SIGINT');
    await new Promise((r) => (perf.exitCode !== null ? r() : perf.once('exit', r)));
    console.error(`perf profile of ${what}: ${file}`);
  };
}
// QF_WINDOW_DEBUG: a scenario's CPU by thread and per 250 ms from the press on
function sampleCpu(pids, c0) {
  const series = [];
  const threads0 = threadsOf(pids);
  const sampler = setInterval(() => series.push(cpuOf(pids)), 250);
  return {
    report(what) {
      clearInterval(sampler);
      console.error(`${what} CPU by thread`, threadsSince(pids, threads0));
      console.error(`${what} CPU per 250 ms`, series.map((v, i) => (v - (series[i - 1] ?? c0)).toFixed(2)).join(' '));
    },
  };
}
const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();

// --- one round: the program started on the application or the floor, each scenario measured
async function round(kind, front, env, shot) {
  const child = spawn(windowBin, [], {
    env: { ...env, QUILLFEN_FRONTEND_DIR: front },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (c) => (log = (log + c).slice(-4000)));
  try {
    const hello = await ask({ do: 'hello' }, 240000);
    let win = '';
    for (let i = 0; i < 200 && !win; i++) {
      try {
        win = xdo('search', '--onlyvisible', '--pid', child.pid, '--name', 'QuillfenCanvas').split('\n')[0];
      } catch {
        await sleep(100);
      }
    }
    if (!win) throw new Error('no window');
    const web = webProcesses(child.pid);
    if (!web.length) throw new Error('no web process');
    if ((await ask({ do: 'signedIn' })) === 'signin') {
      xdo('windowfocus', '--sync', win);
      xdo('type', '--delay', 40, '13800000001\tdemo-pass-1');
      xdo('key', 'Return');
      await ask({ do: 'home' });
    }
    // where the page's origin lies in the window
    xdo('mousemove', '--window', win, 300, 300);
    xdo('mousemove', '--window', win, 301, 301);
    const p = await ask({ do: 'pointer' });
    const at = (pt) => [Math.round(pt.x + 301 - (p?.x ?? 301)), Math.round(pt.y + 301 - (p?.y ?? 301))];
    const click = (pt) => xdo('mousemove', '--window', win, ...at(pt), 'click', 1);
    // An open panel is closed by its button (Escape stays in its field), else by Escape.
    const closePanel = async () => {
      const close = await ask({ do: 'closeAt' });
      if (close) click(close);
      else xdo('key', 'Escape');
      await quiet(web);
    };
    // the program's session, for the floor's calls and for reading what the application asked
    const token = await ask({ do: 'token' });
    await quiet(web);

    const out = { kind, view: `${hello.width}x${hello.height}` };
    // (d) opening the canvas
    let stop = await profile(kind, 'open', web);
    let c0 = cpuOf(web);
    // a canvas of its own for each application round: the program keeps its working copy of one
    // it has opened, generations and typing included
    const open = await ask({ do: 'open', title: kind === 'app' ? titleOf(appRounds++) : TITLE, skip: [GEN_IMAGE] });
    out.openCpu = cpuOf(web) - c0;
    await stop();
    out.openMs = open.drawn;
    out.shownMs = open.shown;
    out.pictures = open.pictures;
    if (shot) execFileSync('import', ['-window', 'root', `${SHOTS}/window-${kind}.png`]);
    if (kind === 'app' && process.env.QF_WINDOW_THEME === 'dark') await ask({ do: 'dark' });
    await quiet(web);

    // (a) typing 30 characters into a node's prompt
    if (runs('type')) await typing();
    async function typing() {
      await ask({ do: 'experiment' });
      const target = await ask({ do: 'promptAt' });
      xdo('mousemove', '--window', win, ...at({ x: target.node.x - 60, y: target.node.y - 60 }), 'click', 1);
      // The panel opening takes a click only once the window has drawn it: a window drawing
      // without compositing gets there later.
      await quiet(web);
      const field = await ask({ do: 'fieldAt', node: target.id });
      xdo('mousemove', '--window', win, ...at(field), 'click', 1);
      await quiet(web);
      if (DEBUG) console.error('before typing', JSON.stringify(await ask({ do: 'census' })));
      await ask({ do: 'keysStart' });
      stop = await profile(kind, 'type', web);
      c0 = cpuOf(web);
      const t0 = Date.now();
      const threads0 = DEBUG ? threadsOf(web) : null;
      if (DEBUG) {
        // the first key (the prompt stops being blank) apart from the others
        xdo('type', TYPED[0]);
        await ask({ do: 'keys', count: 1 });
        await sleep(100);
        console.error(`${kind} first key CPU ${(cpuOf(web) - c0).toFixed(2)}`);
        xdo('type', '--delay', 100, TYPED.slice(1));
      } else xdo('type', '--delay', 100, TYPED);
      const keys = await ask({ do: 'keys', count: TYPED.length });
      out.typeCpu = cpuOf(web) - c0;
      if (threads0) console.error(`${kind} typing CPU by thread`, threadsSince(web, threads0));
      await stop();
      if (DEBUG) console.error('typing', JSON.stringify(await ask({ do: 'census' })));
      out.typeMs = Date.now() - t0;
      if (DEBUG) console.error(`${kind} typing from ${t0} to ${t0 + out.typeMs}`);
      out.keyP95 = pct(keys, 95);
      if (DEBUG) out.keys = keys.map(Math.round);
      if (shot) {
        await quiet(web);
        execFileSync('import', ['-window', 'root', `${SHOTS}/window-${kind}-typed.png`]);
        if (kind === 'app') {
          xdo('type', ' @');
          await quiet(web);
          execFileSync('import', ['-window', 'root', `${SHOTS}/window-app-mention.png`]);
          xdo('key', 'Escape');
        }
      }
      await closePanel();
    }

    // (b) one image generation: the node's panel opened, from the press on its button to the
    // picture drawn
    if (runs('image')) await imageGeneration();
    async function imageGeneration() {
      const picture = await ask({ do: 'nodeAt', node: GEN_IMAGE });
      click({ x: picture.x - 60, y: picture.y - 60 });
      const imageRun = await ask({ do: 'runAt', node: GEN_IMAGE, label: '生成' });
      await ask({ do: 'arm', node: GEN_IMAGE, ...(kind === 'floor' ? floorImage() : {}) });
      await quiet(web);
      if (DEBUG) await ask({ do: 'census' });
      stop = await profile(kind, 'image', web);
      c0 = cpuOf(web);
      click(imageRun);
      const sampled = DEBUG ? sampleCpu(web, c0) : null;
      if (DEBUG)
        await sleep(1000)
          .then(() => ask({ do: 'census' }))
          .then((c) => console.error('image wait', JSON.stringify(c)));
      out.imageMs = await ask({ do: 'picture', node: GEN_IMAGE });
      out.imageCpu = cpuOf(web) - c0;
      // the run's end as drawn: the picture under its node's tool bar
      if (shot) execFileSync('import', ['-window', 'root', `${SHOTS}/window-${kind}-image.png`]);
      sampled?.report('image');
      await stop();
      await closePanel();
    }

    // (c) one text generation, from the press on the card's button to the whole answer drawn
    if (runs('text')) await textGeneration();
    async function textGeneration() {
      const textRun = await ask({ do: 'runAt', node: GEN_TEXT, label: '开始生成' });
      await ask({ do: 'arm', node: GEN_TEXT, ...(kind === 'floor' ? floorText() : {}) });
      await scriptAnswer();
      await quiet(web);
      if (DEBUG) await ask({ do: 'census' });
      stop = await profile(kind, 'text', web);
      c0 = cpuOf(web);
      click(textRun);
      const sampled = DEBUG ? sampleCpu(web, c0) : null;
      if (DEBUG)
        await sleep(1000)
          .then(() => ask({ do: 'census' }))
          .then((c) => console.error('text stream', JSON.stringify(c)));
      out.textMs = await ask({ do: 'answer', node: GEN_TEXT, answer: ANSWER.join('') });
      out.textCpu = cpuOf(web) - c0;
      if (shot) execFileSync('import', ['-window', 'root', `${SHOTS}/window-${kind}-text.png`]);
      sampled?.report('text');
      await stop();
    }
    if (kind === 'app' && (runs('image') || runs('text'))) await noteAppCalls(token);
    await quiet(web);

    // (e) panning for 2 s with the middle button
    if (runs('pan')) await panning();
    async function panning() {
      await ask({ do: 'experiment' });
      const pan = await ask({ do: 'panAt' });
      xdo('mousemove', '--window', win, ...at(pan));
      if (DEBUG) await ask({ do: 'census' });
      await ask({ do: 'framesStart' });
      stop = await profile(kind, 'pan', web);
      c0 = cpuOf(web);
      const steps = [];
      for (let i = 0; i < 120; i++) {
        const dx = i % 60 < 30 ? 6 : -6;
        steps.push('mousemove_relative', '--', dx, i % 2 ? 2 : -2, 'sleep', 0.016);
      }
      xdo('mousedown', 2, ...steps, 'mouseup', 2);
      const frames = await ask({ do: 'framesStop' });
      out.panCpu = cpuOf(web) - c0;
      if (DEBUG) console.error('panning', JSON.stringify(await ask({ do: 'census' })));
      await stop();
      out.panP95 = pct(frames, 95);
      if (DEBUG) out.frames = frames.map(Math.round);
    }
    return out;
  } catch (e) {
    if (SHOTS) execFileSync('import', ['-window', 'root', `${SHOTS}/window-${kind}-failed.png`]);
    throw new Error(`${kind} round: ${e.message}\nprogram output:\n${log}`);
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    queue.length = 0;
  }
}

const services = await startServices({ binDir });
const work = mkdtempSync(join(tmpdir(), 'qf-window-'));
let doc = null;
let appRounds = 0;
const titleOf = (n) => `${TITLE} ${n + 1}`;
const storeCanvas = async (token, n) => {
  const title = titleOf(n);
  const put = await fetch(`${services.base}/api/canvas/${doc.id}-${n}?title=${encodeURIComponent(title)}`, {
    method: 'PUT',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ ...doc, id: `${doc.id}-${n}`, title }),
  });
  if (put.status !== 200) throw new Error(`canvas: ${put.status} ${await put.text()}`);
};
const standin = async (path, body) => {
  const r = await fetch(services.homeUrl + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!r.ok) throw new Error(`${path}: ${r.status}`);
};
const scriptAnswer = () =>
  standin('/standin-chat/next', { pieces: ANSWER, interval_ms: ANSWER_MS, match: TEXT_PROMPT.split(' ')[0] });
// The floor asks for what the application asked for in its last round: the image generation's
// model and parameters as loomhall recorded them, the chat model as the gateway received it.
const appCalls = {};
async function noteAppCalls(token) {
  const list = await (
    await fetch(`${services.base}/api/generations?type=image`, { headers: { Authorization: `Bearer ${token}` } })
  ).json();
  const mine = list.filter((g) => g.prompt?.includes(IMAGE_PROMPT));
  const last = mine.reduce((a, g) => (!a || String(g.created_at) > String(a.created_at) ? g : a), null);
  if (last) appCalls.image = { model: last.model, params: last.params, prompt: last.prompt };
  const chats = await (await fetch(`${services.homeUrl}/_standin/requests?path=${GATEWAY}/chat/completions`)).json();
  const asked = chats.requests.map((r) => JSON.parse(r.body)).filter((b) => JSON.stringify(b).includes('window-bench'));
  if (asked.length) appCalls.chat = asked[asked.length - 1].model;
}
function floorImage() {
  if (!appCalls.image) throw new Error('the application made no image generation to copy');
  return { base: services.base, ...appCalls.image };
}
function floorText() {
  if (!appCalls.chat) throw new Error('the application made no text generation to copy');
  return { base: services.base, model: appCalls.chat, prompt: TEXT_PROMPT };
}
try {
  await standin('/_standin/scripts', {
    method: 'POST',
    path: `${GATEWAY}/images/generations`,
    delay_ms: GATEWAY_MS,
    times: 1000,
  });
  const login = await fetch(services.base + '/api/auth/login/password', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ phone: '13800000001', password: 'demo-pass-1' }),
  });
  const { token } = await login.json();
  const auth = { Authorization: `Bearer ${token}` };
  // the pictures as the gateway makes them, in loomhall's library
  const upload = async (i, side) => {
    const png = await (await fetch(`${services.filesBase}/files/window-${i}.png?w=${side}&h=${side}`)).arrayBuffer();
    const form = new FormData();
    form.append('file', new Blob([png], { type: 'image/png' }), `窗口图${i}.png`);
    const up = await fetch(services.base + '/api/files', { method: 'POST', headers: auth, body: form });
    if (up.status !== 201) throw new Error(`upload: ${up.status} ${await up.text()}`);
    return (await up.json()).id;
  };
  const ids = [];
  const smallIds = [];
  for (let i = 0; i < PICTURES; i++) {
    ids.push(await upload(i, 1920));
    // the floor's pictures at the width the application decodes them (320 units at k 0.5, steps of 128)
    smallIds.push(await upload(i, 384));
  }
  const grid = layout(ids.map((id) => `${services.base}/api/files/${id}/raw`));
  doc = {
    id: 'window-bench',
    title: TITLE,
    viewport: VIEWPORT,
    // with screenshots, each picture takes the one before it as an input, so "@" has something to offer
    connections: SHOTS
      ? grid
          .filter((n) => n.picture)
          .slice(1)
          .map((n, k, rest) => ({
            id: `shot-${n.i}`,
            fromNodeId: `w${(k ? rest[k - 1] : grid.find((m) => m.picture)).i}`,
            toNodeId: `w${n.i}`,
          }))
      : [],
    nodes: grid.map((n) => ({
      id: `w${n.i}`,
      type: n.picture || n.i === GEN_INDEX.image ? 'image' : n.i === GEN_INDEX.text ? 'config' : 'text',
      title: `节点 ${n.i}`,
      position: { x: n.x, y: n.y },
      width: n.width,
      height: n.height,
      metadata: n.picture
        ? {
            status: 'success',
            content: `file:${ids[n.i]}`,
            storageKey: `file:${ids[n.i]}`,
            naturalWidth: 1920,
            naturalHeight: 1920,
          }
        : n.i === GEN_INDEX.image
          ? { status: 'idle', content: '', composerContent: IMAGE_PROMPT, prompt: IMAGE_PROMPT }
          : n.i === GEN_INDEX.text
            ? { generationMode: 'text', count: 1, composerContent: TEXT_PROMPT, prompt: TEXT_PROMPT }
            : { status: 'idle', content: n.text },
    })),
  };
  // one for each application round, and for each round tried once more
  for (let n = 0; n < 2 * ROUNDS; n++) await storeCanvas(token, n);

  // the application with the probe before its own scripts; the floor page beside it
  const config =
    `window.BENCH_SERVER = ${JSON.stringify(serverUrl)};\n` +
    `window.BENCH_EXPERIMENT = ${JSON.stringify(process.env.QF_WINDOW_EXPERIMENT || '')};\n` +
    `window.BENCH_DEBUG = ${DEBUG};\n`;
  const appFront = join(work, 'app');
  cpSync(dist, appFront, { recursive: true });
  writeFileSync(join(appFront, 'bench_config.js'), config);
  cpSync(here('./window_probe.js'), join(appFront, 'bench_probe.js'));
  const entry = readFileSync(join(appFront, 'index.html'), 'utf8');
  const probeTags = '<script src="/bench_config.js"></script><script src="/bench_probe.js"></script>';
  writeFileSync(join(appFront, 'index.html'), entry.replace('<head>', `<head>${probeTags}`));
  const floorFront = join(work, 'floor');
  cpSync(join(appFront, 'bench_probe.js'), join(floorFront, 'bench_probe.js'), { recursive: true });
  const floorNodes = grid.map(({ x, y, width, height, picture, text }) => ({ x, y, width, height, picture, text }));
  writeFileSync(
    join(floorFront, 'bench_config.js'),
    config +
      `window.BENCH_FLOOR = ${JSON.stringify({ nodes: floorNodes, viewport: VIEWPORT, small: smallIds.map((id) => `${services.base}/api/files/${id}/raw`), gen: { image: GEN_IMAGE, text: GEN_TEXT } })};\n`,
  );
  cpSync(here('./window_floor.js'), join(floorFront, 'bench_floor.js'));
  writeFileSync(
    join(floorFront, 'index.html'),
    `<!doctype html><html><head><meta charset="utf-8">${probeTags}<script src="/bench_floor.js"></script></head><body></body></html>`,
  );

  // folders of its own: the program keeps its sign-in and web data there between rounds
  const home = join(work, 'home');
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    LOOMHALL_BASE: services.base,
  };
  for (const d of ['config', 'data', 'cache']) mkdirSync(join(home, d), { recursive: true });
  const rounds = [];
  for (let r = 0; r < ROUNDS; r++) {
    for (const [kind, front] of [
      ['app', appFront],
      ['floor', floorFront],
    ]) {
      // a start that never reaches its page (a loaded machine) is tried once more
      const out = await round(kind, front, env, SHOTS && r === 0).catch((e) => {
        console.error(`${e.message.split('\n')[0]}; once more`);
        return round(kind, front, env, false);
      });
      console.error(JSON.stringify(out));
      rounds.push(out);
    }
  }
  const of = (kind, key) => median(rounds.filter((r) => r.kind === kind).map((r) => r[key]));
  const line = (what, key, unit, target) => {
    if (!rounds.some((r) => r[key] !== undefined)) return;
    const a = of('app', key);
    const f = of('floor', key);
    const d = unit === 's' ? 2 : 1;
    const n = (v, digits) => v.toFixed(digits).padStart(7);
    console.log(
      `${what.padEnd(38)} app ${n(a, d)} ${unit}  floor ${n(f, d)} ${unit}  ${n(a / f, 2)}x  (target ${target})`,
    );
  };
  console.log(`bench/window.sh: ${ROUNDS} alternating rounds, medians; the machine is shared, read the ratios`);
  line('(a) typing 30 keys: CPU', 'typeCpu', 's', 'within 2x');
  line('(a) typing: key to frame, p95', 'keyP95', 'ms', 'app under 50 ms');
  line('(b) one image generation: CPU', 'imageCpu', 's', 'within 2x');
  line('(b) image: press to picture drawn', 'imageMs', 'ms', `gateway ${GATEWAY_MS} ms`);
  line('(c) one text generation: CPU', 'textCpu', 's', 'within 2x');
  line('(c) text: press to answer drawn', 'textMs', 'ms', `${ANSWER.length} pieces, ${ANSWER_MS} ms apart`);
  line('(d) open 200 nodes, 20 pictures: CPU', 'openCpu', 's', 'within 2x');
  line('(d) open: visible pictures drawn', 'openMs', 'ms', 'app under 1500 ms');
  line('(e) pan 2 s: CPU', 'panCpu', 's', 'within 2x');
  line('(e) pan: frame time p95', 'panP95', 'ms', 'within 1.5x');
} finally {
  server.close();
  await services.stop();
  rmSync(work, { recursive: true, force: true });
}
