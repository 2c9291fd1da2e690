// Selecting, dragging, grouping, connecting and the editor's keys in headless Chromium, as a
// user does them, with every result read back from loomhall.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { canvasNode } from '../tools/fixtures.mjs';
import { PASSWORD, PHONE, openPage, shots, signInByPassword, servicesForSuite, until } from '../tools/page.mjs';

const env = servicesForSuite();

const node = canvasNode;
const VIEW = { x: 140, y: 100 };

async function loomhall() {
  const signIn = await fetch(env.services.base + '/api/auth/login/password', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ phone: PHONE, password: PASSWORD }),
  }).then((r) => r.json());
  let token = signIn.token;
  const call = async (method, path, body) => {
    const res = await fetch(env.services.base + path, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return text ? JSON.parse(text) : null;
  };
  return { call, setToken: (t) => (token = t), doc: (id) => call('GET', `/api/canvas/${id}`) };
}

describe('editor pointer and keys in headless Chromium', () => {
  test('marquee, clicks, drags, groups, ports, copy and paste, undo, duplicate, delete and the menus', async () => {
    const title = '交互画布';
    const l = await loomhall();
    const project = await l.call('POST', '/api/projects', { type: 'single', title });
    const id = project.canvases[0].id;
    const nodes = [
      node('g', 'group', 700, 300, 500, 360),
      node('a', 'image', 100, 60),
      node('b', 'text', 100, 330),
      node('c', 'config', 450, 60, 200, 200),
    ];
    await l.call('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, {
      id,
      title,
      nodes,
      connections: [{ id: 'k1', fromNodeId: 'a', toNodeId: 'b' }],
      // the world drawn 140 right and 100 down, in a window large enough for it: an opened
      // panel pans the view into the plane, and every panel opened here is in it already
      viewport: { x: VIEW.x, y: VIEW.y, k: 1 },
    });
    const { page, shell, check, context } = await openPage(env);
    await page.setViewportSize({ width: 1400, height: 1000 });
    const puts = [];
    page.on('request', (req) => {
      if (req.method() === 'PUT' && new URL(req.url()).pathname === `/api/canvas/${id}`)
        puts.push(JSON.parse(req.postData() || 'null'));
    });
    await signInByPassword(page);
    l.setToken(shell.secrets.get('canvas.token'));
    await page.getByText(title, { exact: true }).first().click();
    const editor = page.locator(`[data-canvas-editor="${id}"]`);
    await editor.waitFor();
    await page.locator('[data-node-id="a"]').waitFor();

    const surface = await page.locator('[data-canvas-surface]').boundingBox();
    // the view as drawn, once the frames that may pan it to an opened panel have run
    const view = () =>
      page.locator('.canvas-layer').evaluate(async (el) => {
        for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
        const m = new DOMMatrix(getComputedStyle(el).transform);
        return { x: m.e, y: m.f, k: m.a };
      });
    // a world point on the screen
    const at = async (x, y) => {
      const v = await view();
      return [surface.x + v.x + x * v.k, surface.y + v.y + y * v.k];
    };
    const count = async () => Number(await editor.getAttribute('data-selection-count'));
    const waitCount = (n) => until(`${n} selected`, async () => (await count()) === n);
    const doc = () => l.doc(id);
    const saved = (what, probe) =>
      until(what, async () => {
        const d = await doc();
        return probe(d) ? d : null;
      });
    const byId = (d, nid) => d.nodes.find((n) => n.id === nid);
    const drag = async (from, to, steps = 8) => {
      await page.mouse.move(...from);
      await page.mouse.down();
      await page.mouse.move(...to, { steps });
      await page.mouse.up();
    };

    // marquee over a and b; Shift-click adds c; Escape clears; a Ctrl marquee adds to a click
    await drag(await at(60, 40), await at(420, 560));
    await waitCount(2);
    await page.keyboard.down('Shift');
    await page.mouse.click(...(await at(550, 150)));
    await page.keyboard.up('Shift');
    await waitCount(3);
    await page.keyboard.press('Escape');
    await waitCount(0);
    await page.mouse.click(...(await at(550, 150)));
    await waitCount(1);
    // (the click opened c's composer below c: the marquee runs beside it, over the edges of a and b)
    await page.keyboard.down('Control');
    await drag(await at(430, 20), await at(380, 380));
    await page.keyboard.up('Control');
    await waitCount(3);
    await page.keyboard.press('Control+a');
    await waitCount(4);
    await page.keyboard.press('Escape');

    // a 2-pixel jitter is a click that opens the panel and moves nothing
    await drag(await at(250, 150), await at(252, 151), 2);
    await until('the panel of a', async () => (await editor.getAttribute('data-panel-node')) === 'a');
    // the panel opens over b, which lies below a: the panel is drawn above every node
    const covered = await page.locator('[data-canvas-node-panel="a"]').evaluate((el) => {
      const r = el.getBoundingClientRect();
      const b = document.querySelector('[data-node-id="b"]').getBoundingClientRect();
      const x = Math.max(r.left, b.left) + 10;
      const y = Math.max(r.top, b.top) + 10;
      if (x > Math.min(r.right, b.right) || y > Math.min(r.bottom, b.bottom)) return 'apart';
      return el.contains(document.elementFromPoint(x, y)) ? 'panel' : 'node';
    });
    assert.equal(covered, 'panel');
    await page.keyboard.press('Escape');

    // a drag at k 1 moves by the pointer; loomhall only ever sees the start or the drop
    await drag(await at(250, 150), await at(450, 250), 12);
    let d = await saved('a moved', (x) => byId(x, 'a').position.x === 300);
    assert.deepEqual(byId(d, 'a').position, { x: 300, y: 160 });
    for (const body of puts) {
      const a = body?.nodes?.find((n) => n.id === 'a');
      if (a) assert.ok([100, 300].includes(a.position.x), `no save mid-drag (${a.position.x})`);
    }
    await page.keyboard.press('Control+z');
    await saved('the drag undone', (x) => byId(x, 'a').position.x === 100);

    // a swept pair carried together: drawn where the pointer has it while held, both written at
    // the drop, and one undo puts both back
    await drag(await at(60, 40), await at(420, 560));
    await waitCount(2);
    const drawnAt = (nid) =>
      page.locator(`[data-node-id="${nid}"]`).evaluate((el) => {
        const r = el.getBoundingClientRect();
        return [Math.round(r.left), Math.round(r.top)];
      });
    const pairAt = [await drawnAt('a'), await drawnAt('b')];
    await page.mouse.move(...(await at(250, 150)));
    await page.mouse.down();
    await page.mouse.move(...(await at(370, 190)), { steps: 10 });
    await until('the pair drawn where the pointer has it', async () => {
      const now = [await drawnAt('a'), await drawnAt('b')];
      return now.every((p, i) => p[0] === pairAt[i][0] + 120 && p[1] === pairAt[i][1] + 40);
    });
    await page.mouse.up();
    d = await saved('the pair moved', (x) => byId(x, 'a').position.x === 220 && byId(x, 'b').position.x === 220);
    assert.deepEqual(
      [byId(d, 'a').position, byId(d, 'b').position],
      [
        { x: 220, y: 100 },
        { x: 220, y: 370 },
      ],
    );
    await page.keyboard.press('Control+z');
    d = await saved('the pair put back', (x) => byId(x, 'a').position.x === 100 && byId(x, 'b').position.x === 100);
    assert.deepEqual(
      [byId(d, 'a').position, byId(d, 'b').position],
      [
        { x: 100, y: 60 },
        { x: 100, y: 330 },
      ],
    );
    await page.keyboard.press('Escape');
    await waitCount(0);

    // into the group, the group carries it, and out again
    await drag(await at(200, 400), await at(800, 450));
    d = await saved('b in the group', (x) => byId(x, 'b').metadata.groupId === 'g');
    const inGroup = byId(d, 'b').position;
    // (grabbed low: b's tool bar floats over the group's top edge)
    await drag(await at(1150, 600), await at(1100, 600));
    await saved('the group carried b', (x) => byId(x, 'b').position.x === inGroup.x - 50);
    await drag(await at(inGroup.x - 50 + 150, inGroup.y + 100), await at(200, 700));
    await saved('b out of the group', (x) => byId(x, 'b').metadata.groupId === undefined);

    // ports: a config node has no output; its input takes a drag onto an image
    // ports show while the pointer is over a node
    await page.mouse.move(...(await at(550, 150)));
    assert.equal(await page.locator('[data-node-id="c"] [data-node-port="source"]').count(), 0);
    const cIn = await page.locator('[data-node-id="c"] [data-node-port="target"]').boundingBox();
    await drag([cIn.x + 4, cIn.y + 4], await at(200, 150));
    await saved('a feeds c', (x) => x.connections.some((k) => k.fromNodeId === 'a' && k.toNodeId === 'c'));
    // a far drop opens the create menu with five entries
    await page.mouse.move(...(await at(250, 150)));
    const aOut = await page.locator('[data-node-id="a"] [data-node-port="source"]').boundingBox();
    await drag([aOut.x + 4, aOut.y + 4], await at(1000, 100));
    const menu = page.getByRole('menu', { name: '引用该节点生成' });
    await menu.waitFor();
    assert.equal(await menu.getByRole('menuitem').count(), 5);
    await page.screenshot({ path: join(shots, 'editor-create-menu.png') });
    await menu.getByRole('menuitem', { name: /图片生成/ }).click();
    d = await saved('a new image fed by a', (x) => x.nodes.length === 5);
    const made = d.nodes[4];
    assert.equal(made.type, 'image');
    assert.ok(d.connections.some((k) => k.fromNodeId === 'a' && k.toNodeId === made.id));
    await page.keyboard.press('Escape');

    // copy a and its fed text b, paste: " Copy" titles, pasted ids and the inner connection
    await page.mouse.click(...(await at(250, 150)));
    await page.keyboard.down('Shift');
    const bBox = await page.locator('[data-node-id="b"]').boundingBox();
    await page.mouse.click(bBox.x + 150, bBox.y + 100);
    await page.keyboard.up('Shift');
    await waitCount(2);
    await page.keyboard.press('Control+c');
    await page.keyboard.press('Control+v');
    d = await saved('the pasted pair', (x) => x.nodes.length === 7);
    const pasted = d.nodes.slice(5);
    assert.deepEqual(
      pasted.map((n) => n.title),
      ['节点 a Copy', '节点 b Copy'],
    );
    assert.match(pasted[0].id, /^image-\d+-0-[0-9a-z]{5}$/);
    assert.match(pasted[1].id, /^text-\d+-1-[0-9a-z]{5}$/);
    const inner = d.connections.filter((k) => k.fromNodeId === pasted[0].id);
    assert.equal(inner.length, 1);
    assert.match(inner[0].id, /^conn-\d+-0-[0-9a-z]{5}$/);
    await page.keyboard.press('Control+z');
    await saved('the paste undone', (x) => x.nodes.length === 5);
    await page.keyboard.press('Control+Shift+z');
    await saved('the paste redone', (x) => x.nodes.length === 7);

    // Mod+D copies a selection of two at +36 and selects the copies; Mod+G groups them, Mod+Shift+G
    // ungroups
    await page.mouse.click(...(await at(250, 150)));
    await page.keyboard.down('Shift');
    await page.mouse.click(...(await at(550, 150)));
    await page.keyboard.up('Shift');
    await waitCount(2);
    await page.keyboard.press('Control+d');
    d = await saved('the duplicated pair', (x) => x.nodes.length === 9);
    assert.equal(d.nodes[7].position.x - byId(d, 'a').position.x, 36);
    assert.equal(d.nodes[7].title, '节点 a Copy');
    await page.keyboard.press('Control+g');
    d = await saved('a group around the pair', (x) => x.nodes.length === 10);
    const group = d.nodes.find((n) => n.type === 'group' && n.id !== 'g');
    assert.deepEqual(
      d.nodes.filter((n) => n.metadata.groupId === group.id).map((n) => n.id),
      [d.nodes[8].id, d.nodes[9].id],
    );
    await waitCount(1);
    await page.keyboard.press('Control+Shift+g');
    d = await saved('the group removed', (x) => x.nodes.length === 9);
    assert.ok(d.nodes.every((n) => n.metadata.groupId === undefined));
    await waitCount(0);

    // Delete removes the selection; the tool bar and the chooser add nodes
    // c's corner outside the copy lying over it
    await page.mouse.click(...(await at(470, 80)));
    await page.keyboard.press('Delete');
    await saved('c deleted', (x) => !byId(x, 'c'));
    await page.getByRole('button', { name: '文本', exact: true }).click();
    await saved('a text node from the tool bar', (x) => x.nodes.length === 9 && x.nodes[8].type === 'text');
    await page.keyboard.press('Escape');
    await page.mouse.dblclick(...(await at(560, 720)));
    const chooser = page.getByRole('menu', { name: '选择节点' });
    await chooser.waitFor();
    await chooser.getByRole('menuitem', { name: /^视频/ }).click();
    await saved('a video from the chooser', (x) => x.nodes.length === 10 && x.nodes[9].type === 'video');

    // the context menu renames through the prompt; the video's panel panned the view, and a
    // middle-button drag brings it back
    await page.keyboard.press('Escape');
    const v = await view();
    const grip = [surface.x + 700, surface.y + 500];
    await page.mouse.move(...grip);
    await page.mouse.down({ button: 'middle' });
    await page.mouse.move(grip[0] + VIEW.x - v.x, grip[1] + VIEW.y - v.y, { steps: 6 });
    await page.mouse.up({ button: 'middle' });
    await page.mouse.click(...(await at(115, 75)), { button: 'right' });
    await page.getByRole('menuitem', { name: '重命名' }).click();
    const dialog = page.getByRole('dialog', { name: '重命名节点' });
    await dialog.waitFor();
    await dialog.locator('input').fill('产品图');
    await dialog.getByRole('button', { name: '确定' }).click();
    await saved('the new title', (x) => byId(x, 'a').title === '产品图');

    // Space+drag over a node pans the view and moves no node
    const before = byId(await doc(), 'a').position;
    const was = await view();
    await page.keyboard.down('Space');
    await drag(await at(250, 150), await at(350, 200));
    await page.keyboard.up('Space');
    // (the view read back from the drawn layer carries float rounding)
    const near = (a, b) => Math.abs(a - b) < 0.01;
    await saved('the panned view', (x) => near(x.viewport.x, was.x + 100) && near(x.viewport.y, was.y + 50));
    assert.deepEqual(byId(await doc(), 'a').position, before);
    await page.screenshot({ path: join(shots, 'editor-tools.png') });
    await check();
    await context.close();
  });
  test('corner resizes kept to the ratio and the floor, one undo step each, and the menu copy', async () => {
    const title = '缩放画布';
    const l = await loomhall();
    const project = await l.call('POST', '/api/projects', { type: 'single', title });
    const id = project.canvases[0].id;
    // an image of natural size 1600 x 900 drawn at 320 x 180, and a text node
    const nodes = [
      node('p', 'image', 100, 100, 320, 180, { naturalWidth: 1600, naturalHeight: 900 }),
      node('t', 'text', 700, 100, 300, 200),
    ];
    await l.call('PUT', `/api/canvas/${id}?title=${encodeURIComponent(title)}`, {
      id,
      title,
      nodes,
      connections: [],
      viewport: { x: 0, y: 0, k: 1 },
    });
    const { page, shell, check, context } = await openPage(env);
    await signInByPassword(page);
    l.setToken(shell.secrets.get('canvas.token'));
    await page.getByText(title, { exact: true }).first().click();
    await page.locator(`[data-canvas-editor="${id}"]`).waitFor();
    await page.locator('[data-node-id="t"]').waitFor();
    const saved = (what, probe) =>
      until(what, async () => {
        const d = await l.doc(id);
        return probe(d) ? d : null;
      });
    const byId = (d, nid) => d.nodes.find((n) => n.id === nid);
    const boxOf = (n) => ({ ...n.position, width: n.width, height: n.height });
    const near = (a, b) => Object.keys(b).every((key) => Math.abs(a[key] - b[key]) < 0.01);

    // [node, corner, pointer movement, box saved at the release]; each is undone before the next
    const cases = [
      // the height follows the pointer and the width the image's 16:9
      ['p', 'se', [10, 300], { x: 100, y: 100, width: 480 * (16 / 9), height: 480 }],
      // the width follows the pointer and the height 9:16 of it
      ['p', 'se', [300, 10], { x: 100, y: 100, width: 620, height: 620 * (9 / 16) }],
      // the height stops at 160 and the width follows it
      ['p', 'se', [-200, -100], { x: 100, y: 100, width: 160 * (16 / 9), height: 160 }],
      // a free node stops at 220 x 160
      ['t', 'se', [-200, -200], { x: 700, y: 100, width: 220, height: 160 }],
      // from the top left the bottom-right corner stays in place
      ['t', 'nw', [50, 30], { x: 750, y: 130, width: 250, height: 170 }],
    ];
    for (const [nid, corner, [dx, dy], want] of cases) {
      const what = `${nid} from ${corner} by ${dx},${dy}`;
      await page.locator(`[data-node-id="${nid}"]`).hover();
      const grip = await page.locator(`[data-node-id="${nid}"] [data-node-resize="${corner}"]`).boundingBox();
      const from = [grip.x + grip.width / 2, grip.y + grip.height / 2];
      await page.mouse.move(...from);
      await page.mouse.down();
      await page.mouse.move(from[0] + dx, from[1] + dy, { steps: 10 });
      await page.mouse.up();
      const d = await saved(what, (x) => near(boxOf(byId(x, nid)), want));
      assert.ok(near(boxOf(byId(d, nid)), want), what);
      await page.keyboard.press('Control+z');
      await saved(`${what} undone`, (x) => near(boxOf(byId(x, nid)), boxOf(byId({ nodes }, nid))));
    }

    // the context menu's copy: a new node 36 down and right, titled " Copy", sharing no id
    await page.mouse.click(850, 200, { button: 'right' });
    await page.getByRole('menuitem', { name: '复制', exact: true }).click();
    const d = await saved('the menu copy', (x) => x.nodes.length === 3);
    const copy = d.nodes[2];
    assert.equal(copy.title, '节点 t Copy');
    assert.deepEqual(copy.position, { x: 736, y: 136 });
    assert.match(copy.id, /^text-\d+-[0-9a-z]{5}$/);
    assert.deepEqual(byId(d, 't').position, { x: 700, y: 100 });
    await check();
    await context.close();
  });
});
