// Shared set-up of the browser tests: services and browser per test file, a fresh page per test
// with the checks every test ends with (content policy, loopback only, bearer only to loomhall,
// no uncaught error), and the demo sign-in.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { servePage, startServices } from './services.mjs';
import { FakeShell, launchBrowser } from './browser.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
export const binDir = process.env.QF_BIN_DIR || join(here, '../../build/test/bin');
export const shots = process.env.QF_SHOTS_DIR || join(here, '../test-results');
mkdirSync(shots, { recursive: true });

export const PHONE = '13800000001';
export const PASSWORD = 'demo-pass-1';
export const SMS_CODE = '246810';
export const ACCOUNT_BUTTON = '[aria-label="账号:演示用户"]';

// Starts loomhall, the stand-in, the page server and Chromium before the file's tests and stops
// them after. The returned object is filled in once `before` has run.
export function servicesForSuite() {
  const env = {};
  before(async () => {
    env.services = await startServices({ binDir });
    env.page0 = await servePage(join(here, '../dist'));
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.page0?.close();
    await env.services?.stop();
  });
  return env;
}

// The resource panel beside the editor opens unless the profile stored it closed; open, it
// covers the right of the surface, so walks start with it closed unless they pass
// `sidePanel: true` (the profile's stored state, or open when none).
const SIDE_PANEL_OPEN_KEY = 'canvas-side-panel-open';

const WAIT_LIMIT_MS = 90_000;

// A fresh profile; with `shell` the page runs as inside the desktop program.
export async function openPage(env, { shell, query = '', colorScheme = 'light', sidePanel = false } = {}) {
  if (shell === undefined) shell = new FakeShell(env.services.base);
  const context = await env.browser.newContext({ colorScheme, viewport: { width: 1280, height: 800 } });
  // The browser tests run beside the native ones: a wait is an event awaited, and its limit
  // only ends a hang, so it allows for a busy machine.
  context.setDefaultTimeout(WAIT_LIMIT_MS);
  if (shell) await shell.attach(context);
  await context.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  if (!sidePanel)
    await context.addInitScript((key) => {
      try {
        if (localStorage.getItem(key) === null) localStorage.setItem(key, '0');
      } catch {
        // a page without storage (about:blank) has no panel either
      }
    }, SIDE_PANEL_OPEN_KEY);
  const page = await context.newPage();
  const seen = { offLoopback: [], strayBearer: [], errors: [] };
  const ownOrigin = new URL(env.services.base).origin;
  page.on('request', (req) => {
    const url = new URL(req.url());
    if (url.protocol === 'http:' || url.protocol === 'https:' || url.protocol === 'ws:') {
      // 127.0.0.0/8 is loopback: the stand-in's transfer hosts listen on 127.0.0.2.
      const loopback = /^127(\.\d{1,3}){3}$/.test(url.hostname) || ['localhost', '[::1]'].includes(url.hostname);
      if (!loopback) seen.offLoopback.push(req.url());
    }
    // The session's bearer; a provider key the user set for a channel goes to that channel.
    const auth = req.headers().authorization;
    const session = shell ? shell.secrets.get('canvas.token') : undefined;
    if (auth && url.origin !== ownOrigin && (!session || auth.includes(session))) seen.strayBearer.push(req.url());
  });
  page.on('pageerror', (err) => seen.errors.push(String(err)));
  await page.goto(env.page0.url + '/' + query);
  const check = async () => {
    const violations = await page.evaluate(() => window.__cspViolations).catch(() => []);
    assert.deepEqual(violations, [], 'no content-policy violation');
    assert.deepEqual(seen.offLoopback, [], 'no request leaves loopback');
    assert.deepEqual(seen.strayBearer, [], 'the bearer goes only to loomhall');
    assert.deepEqual(seen.errors, [], 'no uncaught page error');
  };
  return { context, page, shell, seen, check };
}

export async function signInByPassword(page) {
  const phone = page.locator('input[name="phone"]');
  await phone.waitFor();
  await page.keyboard.type(PHONE);
  await page.keyboard.press('Tab');
  await page.keyboard.type(PASSWORD);
  await page.keyboard.press('Enter');
  await page.locator(ACCOUNT_BUTTON).waitFor();
}

// Polls `probe` every 100 ms until it gives a truthy value, which it returns.
export async function until(what, probe, limit = WAIT_LIMIT_MS) {
  const end = Date.now() + limit;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// loomhall's routes with the page's session: (method, path, body?) -> the parsed answer.
export function loomhallAs(env, shell) {
  return async (method, path, body) => {
    const res = await fetch(env.services.base + path, {
      method,
      headers: {
        Authorization: `Bearer ${shell.secrets.get('canvas.token')}`,
        ...(body ? { 'Content-Type': 'application/json' } : {}),
      },
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : undefined;
  };
}

// Points of the element (12 px in from its edges, inside rounded
// corners; a quarter of a small one) where something other
// than the element, or than `owner` when given, is on top, or that lie outside the window; none
// when the element is seen whole.
export function coveredPoints(page, selector, owner = selector) {
  return page.evaluate(
    ([sel, own]) => {
      const el = document.querySelector(sel);
      const mine = document.querySelector(own);
      if (!el) return ['missing'];
      const r = el.getBoundingClientRect();
      const ix = Math.min(12, r.width / 4);
      const iy = Math.min(12, r.height / 4);
      const xs = [r.left + ix, (r.left + r.right) / 2, r.right - ix];
      const ys = [r.top + iy, (r.top + r.bottom) / 2, r.bottom - iy];
      const out = [];
      for (const x of xs)
        for (const y of ys) {
          const hit = document.elementFromPoint(x, y);
          if (!hit || !mine.contains(hit))
            out.push(`${Math.round(x)},${Math.round(y)}: ${hit?.className || hit?.tagName}`);
        }
      return out;
    },
    [selector, owner],
  );
}

// Waits until the element is seen whole; a failure names the covered points and what covers them.
export async function seenWhole(page, selector, what) {
  let last = [];
  try {
    await until(what, async () => (last = await coveredPoints(page, selector)).length === 0);
  } catch {
    assert.fail(`${what}: ${last.join('; ')}`);
  }
}
