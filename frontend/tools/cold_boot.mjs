// Cold boot of the page to the header's account button, in a fresh browser profile with the
// session handed over by the shell stand-in, beside a floor page that does only the unavoidable
// work: the base lookup, the secret read, GET /api/auth/me and one button. Rounds alternate.
// Usage: node tools/cold_boot.mjs BIN_DIR [ROUNDS]
import { readFileSync, statSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { servePage, startServices } from './services.mjs';
import { FakeShell, launchBrowser } from './browser.mjs';

const binDir = process.argv[2];
const rounds = Number(process.argv[3] || 7);
const dist = fileURLToPath(new URL('../dist', import.meta.url));
const TARGET_RATIO = 6;
const ENTRY_BUDGET = 300 * 1024;
const LAYOUT_BUDGET = 1.4 * 1024 * 1024;
const BUTTON = '[aria-label="账号:演示用户"]';

const FLOOR_HTML = `<!doctype html><html lang="zh-CN"><head><meta charset="UTF-8"><title>floor</title>
<script type="module" src="/floor.js"></script></head><body><div id="root"></div></body></html>`;
const FLOOR_JS = `
const shell = window.__QUILLFEN__;
const base = String(await shell.invoke('server_base')).trim().replace(/\\/+$/, '');
const token = await shell.invoke('secret_get', { key: 'canvas.token' });
const res = await fetch(base + '/api/auth/me', { headers: { Authorization: 'Bearer ' + token } });
const { user } = await res.json();
const b = document.createElement('button');
b.setAttribute('aria-label', '账号:' + user.name);
b.textContent = user.name;
document.getElementById('root').append(b);
`;

// Records when the account button first appears, in the page's own clock.
const WATCH = `(() => {
  const seen = () => {
    if (window.__readyAt === undefined && document.querySelector('${BUTTON}')) window.__readyAt = performance.now();
  };
  new MutationObserver(seen).observe(document, { childList: true, subtree: true });
})();`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const services = await startServices({ binDir });
const page0 = await servePage(dist, {
  '/floor.html': { type: 'text/html; charset=utf-8', body: FLOOR_HTML },
  '/floor.js': { type: 'text/javascript', body: FLOOR_JS },
});
const browser = await launchBrowser();
try {
  const signIn = await fetch(services.base + '/api/auth/login/password', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ phone: '13800000001', password: 'demo-pass-1' }),
  }).then((r) => r.json());
  const user = JSON.stringify(signIn.user);

  async function once(path) {
    const shell = new FakeShell(services.base);
    shell.secrets.set('canvas.token', signIn.token);
    const context = await browser.newContext();
    await shell.attach(context);
    // the browser-storage half of the session: owner mark and user record
    await context.addInitScript(
      ([u]) => {
        if (!localStorage.getItem('canvas.token.app')) {
          localStorage.setItem('canvas.token.app', 'canvas');
          localStorage.setItem('canvas.user', u);
        }
      },
      [user],
    );
    await context.addInitScript(WATCH);
    const page = await context.newPage();
    const bytes = { script: 0, style: 0 };
    page.on('response', (res) => {
      const kind = res.request().resourceType();
      if (kind !== 'script' && kind !== 'stylesheet') return;
      const file = join(dist, new URL(res.url()).pathname);
      try {
        bytes[kind === 'script' ? 'script' : 'style'] += statSync(file).size;
      } catch {
        /* not one of the built files */
      }
    });
    await page.goto(page0.url + path);
    await page.locator(BUTTON).waitFor({ timeout: 30000 });
    const ms = await page.evaluate(() => window.__readyAt);
    await context.close();
    return { ms, bytes };
  }

  await once('/floor.html');
  await once('/');
  const app = [];
  const floor = [];
  let layoutBytes = 0;
  for (let i = 0; i < rounds; i++) {
    floor.push((await once('/floor.html')).ms);
    const r = await once('/');
    app.push(r.ms);
    layoutBytes = r.bytes.script + r.bytes.style;
  }
  const entry = /<script type="module"[^>]*src="([^"]+)"/.exec(readFileSync(join(dist, 'index.html'), 'utf8'))[1];
  const entryBytes = statSync(join(dist, entry)).size;
  const a = median(app);
  const f = median(floor);
  const ratio = a / f;
  const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
  console.log(`cold boot to the account button, median of ${rounds} alternating rounds`);
  console.log(`  app    ${a.toFixed(1)} ms   (runs: ${app.map((x) => x.toFixed(0)).join(' ')})`);
  console.log(`  floor  ${f.toFixed(1)} ms   (runs: ${floor.map((x) => x.toFixed(0)).join(' ')})`);
  console.log(
    `  ratio  ${ratio.toFixed(2)}x   (target at most ${TARGET_RATIO}x)  ${ratio <= TARGET_RATIO ? 'ok' : 'OVER'}`,
  );
  console.log(`budget`);
  console.log(
    `  entry script            ${kb(entryBytes)}   (at most ${kb(ENTRY_BUDGET)})  ${entryBytes <= ENTRY_BUDGET ? 'ok' : 'OVER'}`,
  );
  console.log(
    `  scripts+styles to layout ${kb(layoutBytes)}   (at most ${kb(LAYOUT_BUDGET)})  ${layoutBytes <= LAYOUT_BUDGET ? 'ok' : 'OVER'}`,
  );
} finally {
  await browser.close();
  await page0.close();
  await services.stop();
}
