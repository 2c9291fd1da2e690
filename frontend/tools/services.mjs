// Starts the account-service stand-in and a loomhall on loopback ports, and serves the built
// page with the desktop program's content security policy. Used by the end-to-end tests, the
// unit tests that speak to the real services, and the cold-boot benchmark.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';

// The program's policy (desktop/config/app_config.cpp); blob: and data: in connect-src.
export const CSP =
  "default-src 'self'; img-src 'self' data: blob: https: http:; " +
  "media-src 'self' data: blob: https: http:; style-src 'self' 'unsafe-inline'; " +
  "frame-src 'self' http: https:; connect-src 'self' ipc: http://ipc.localhost " +
  'http://localhost:* http://127.0.0.1:* ws://localhost:* http: https: ws: wss: blob: data:';

// The policy of sandbox/ (desktop/config/app_config.cpp): code built from text may run there,
// nothing may connect.
export const SANDBOX_CSP = "default-src 'none'; script-src 'self' 'unsafe-eval'";
const SANDBOX_DIR = '/sandbox/';

// The plugin frame's page and scripts (desktop/config/app_config.cpp): plugin code runs there from
// text, connects nowhere; its scripts are read by an opaque origin, so they are open to any. The
// frame's own files are named by the page's origin: WebKit matches 'self' against the opaque one.
export const pluginFrameCsp = (origin) =>
  `default-src 'none'; script-src ${origin} blob:; style-src ${origin} 'unsafe-inline' blob:; ` +
  'img-src data: blob: http://127.0.0.1:*; media-src data: blob: http://127.0.0.1:*';
const PLUGIN_FRAME_PAGE = '/plugin-frame.html';
const PLUGIN_FRAME_DIR = '/plugin-frame/';

// Waits for the line that begins with `prefix`; gives the text after it, and the lines
// printed up to it as a map of their first word to the rest ("STANDIN_FILES" -> its base).
function waitForLines(child, prefix, what) {
  return new Promise((resolveLine, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(new Error(`${what} did not become ready`)), 30000);
    child.stdout.on('data', (chunk) => {
      buf += chunk;
      const lines = buf.split('\n');
      const at = lines.findIndex((l) => l.startsWith(prefix));
      if (at < 0) return;
      clearTimeout(timer);
      const seen = {};
      for (const l of lines.slice(0, at)) {
        const space = l.indexOf(' ');
        if (space > 0) seen[l.slice(0, space)] = l.slice(space + 1).trim();
      }
      resolveLine({ value: lines[at].slice(prefix.length).trim(), seen });
    });
    child.on('exit', (code) => reject(new Error(`${what} exited with ${code}`)));
  });
}

const waitForLine = async (child, prefix, what) => (await waitForLines(child, prefix, what)).value;

export async function startServices({ binDir }) {
  const standinBin = join(binDir, 'loomhall-standin');
  const loomhallBin = join(binDir, 'loomhall');
  const dataDir = mkdtempSync(join(tmpdir(), 'qf-front-'));
  const env = { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' };
  const standin = spawn(standinBin, ['--addr', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'inherit'], env });
  const ready = await waitForLines(standin, 'STANDIN_READY ', 'stand-in');
  const homeUrl = ready.value;
  // The providers the page calls with a user's key, and the host of the files answers name.
  const providerBase = ready.seen.STANDIN_PROVIDER;
  const filesBase = ready.seen.STANDIN_FILES;
  // The stand-in's own official templates name hosts off this machine; pages start without them.
  await fetch(homeUrl + '/_seed/market/official', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ templates: [] }),
  });
  const loomhall = spawn(
    loomhallBin,
    [
      '--addr',
      '127.0.0.1:0',
      '--data-dir',
      join(dataDir, 'data'),
      '--projects-dir',
      join(dataDir, 'projects'),
      '--home-url',
      homeUrl,
    ],
    // A deleted project goes to a trash of its own, never the user's.
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...env, XDG_DATA_HOME: join(dataDir, 'xdg-data') } },
  );
  loomhall.stderr.on('data', () => {});
  const base = await waitForLine(loomhall, 'LOOMHALL_READY ', 'loomhall');
  return {
    base,
    homeUrl,
    providerBase,
    filesBase,
    async stop() {
      for (const child of [loomhall, standin]) {
        if (child.exitCode === null) {
          const gone = new Promise((r) => child.once('exit', r));
          child.kill('SIGTERM');
          await Promise.race([gone, new Promise((r) => setTimeout(r, 3000))]);
          if (child.exitCode === null) child.kill('SIGKILL');
        }
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

// Serves a folder on 127.0.0.1:0; unknown paths fall back to the entry page, as the program does.
// `extra` adds files by path: {type, body}.
export async function servePage(root, extra = {}) {
  const top = resolve(root);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (extra[path]) {
      const headers = { 'Content-Type': extra[path].type };
      if (extra[path].type.startsWith('text/html')) headers['Content-Security-Policy'] = CSP;
      res.writeHead(200, headers);
      res.end(extra[path].body);
      return;
    }
    let file = normalize(join(top, path));
    if (file !== top && !file.startsWith(top + sep)) {
      res.writeHead(404).end();
      return;
    }
    const sandboxed = path.startsWith(SANDBOX_DIR);
    const frameScript = path.startsWith(PLUGIN_FRAME_DIR);
    if (!existsSync(file) || statSync(file).isDirectory()) {
      // sandbox/ and the plugin frame have no entry-page fallback: a missing file is missing
      if (sandboxed || frameScript || path === PLUGIN_FRAME_PAGE) {
        res.writeHead(404).end();
        return;
      }
      file = join(top, 'index.html');
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type };
    if (sandboxed) headers['Content-Security-Policy'] = SANDBOX_CSP;
    else if (path === PLUGIN_FRAME_PAGE)
      headers['Content-Security-Policy'] = pluginFrameCsp(`http://${req.headers.host}`);
    else if (frameScript) headers['Access-Control-Allow-Origin'] = '*';
    else if (type.startsWith('text/html')) headers['Content-Security-Policy'] = CSP;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}
