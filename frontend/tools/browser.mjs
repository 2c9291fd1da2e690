// Headless Debian Chromium through playwright-core, and the shell stand-in for a page.
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { fileURLToPath } from 'node:url';

export const SHIM = readFileSync(fileURLToPath(new URL('./shim.js', import.meta.url)), 'utf8');

// Chromium tries outside hosts in the background whatever it is told, so every request off
// loopback goes to this proxy, which notes where it was headed and hangs up. Loopback addresses
// bypass a proxy, so the pages under test reach loopback directly.
const sinkHits = [];
let sink = null;

function startSink() {
  sink ??= new Promise((resolve, reject) => {
    const server = createServer((socket) => {
      socket.on('error', () => {});
      socket.once('data', (chunk) => {
        // "CONNECT host:443 HTTP/1.1" or "GET http://host/path HTTP/1.1"
        const target = chunk.toString('latin1').split('\r\n')[0].split(' ')[1] ?? '';
        sinkHits.push(target);
        socket.destroy();
      });
    });
    server.unref();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
  return sink;
}

// Where the browsers of this process tried to go off loopback, oldest first.
export function offLoopbackAttempts() {
  return [...sinkHits];
}

export async function launchBrowser() {
  const port = await startSink();
  return chromium.launch({
    executablePath: process.env.QF_CHROMIUM || '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--proxy-server=http://127.0.0.1:${port}`,
      // WebRTC would otherwise send UDP past the proxy.
      '--force-webrtc-ip-handling-policy=disable_non_proxied_udp',
    ],
  });
}

const KEY = /^[A-Za-z0-9._:-]{1,128}$/;
const MAX_VALUE = 64 * 1024;

// What the desktop program answers to the commands the page uses. `secrets` outlives pages,
// as the program's protected file does.
export class FakeShell {
  constructor(base) {
    this.base = base;
    this.baseAnswer = () => ({ ok: true, value: `  ${base}//  ` });
    this.secrets = new Map();
    this.calls = [];
    // What the system's file or folder chooser answers to plugin:dialog|open: a path, a list of
    // paths or null (cancelled); an Error when the chooser fails; or a function of the call's
    // arguments giving one of those.
    this.dialogAnswer = null;
    // What the save chooser answers to plugin:dialog|save: a path, null (cancelled) or a function
    // of the call's arguments; and the files written by plugin:fs|write_file, or in pieces by
    // plugin:fs|open, plugin:fs|write and plugin:resources|close, path -> bytes.
    this.saveAnswer = null;
    this.written = new Map();
    this.open = new Map();
    this.rids = 0;
    // The program's version, whether its window is in full screen, and what check_update
    // answers (null: nothing new; an Error rejects with its message).
    this.version = '0.2.21';
    this.fullscreen = false;
    this.updateAnswer = null;
    // QuillfenCoding's report (coding_dock_state) and the dock slot the page keeps published
    // (null once withdrawn).
    this.dockState = null;
    this.dockSlot = null;
    // What open_coding_chat answers: null (sent) or an Error (refused with its message).
    this.chatAnswer = null;
    // Addresses handed to the system's opener.
    this.opened = [];
    // The system clipboard: an image as {width, height, rgba (base64)} or null, and its text.
    this.clipboardImage = null;
    this.clipboardText = null;
    // The kit's side: each registration's tool list, the page's replies by call id, and the
    // account the page last named.
    this.kitRegistrations = [];
    this.kitReplies = new Map();
    this.kitAccount = undefined;
  }
  handle(cmd, args) {
    this.calls.push({ cmd, args });
    if (cmd === 'server_base') return this.baseAnswer();
    if (cmd.startsWith('secret_')) {
      const key = args?.key;
      if (typeof key !== 'string' || !KEY.test(key)) return { ok: false, value: '密钥名不合法' };
      if (cmd === 'secret_get') return { ok: true, value: this.secrets.has(key) ? this.secrets.get(key) : null };
      if (cmd === 'secret_delete') {
        this.secrets.delete(key);
        return { ok: true, value: null };
      }
      if (cmd === 'secret_set') {
        const value = args?.value;
        if (typeof value !== 'string' || Buffer.byteLength(value) > MAX_VALUE)
          return { ok: false, value: '密钥值不合法' };
        this.secrets.set(key, value);
        return { ok: true, value: null };
      }
    }
    if (cmd === 'plugin:dialog|open') return this.dialogOpen(args ?? {});
    if (cmd === 'plugin:dialog|save') {
      const answer = typeof this.saveAnswer === 'function' ? this.saveAnswer(args ?? {}) : this.saveAnswer;
      return { ok: true, value: answer ?? null };
    }
    if (cmd === 'plugin:fs|write_file') {
      if (typeof args?.path !== 'string' || typeof args?.data !== 'string')
        return { ok: false, value: '命令 plugin:fs|write_file 的参数无效' };
      if (!/^[A-Za-z0-9+/]*={0,2}$/.test(args.data) || args.data.length % 4)
        return { ok: false, value: '文件内容不是合法的 base64' };
      this.written.set(args.path, Buffer.from(args.data, 'base64'));
      return { ok: true, value: null };
    }
    if (cmd === 'plugin:clipboard-manager|read_image') return { ok: true, value: this.clipboardImage };
    if (cmd === 'plugin:clipboard-manager|read_text') return { ok: true, value: this.clipboardText };
    if (cmd === 'plugin:fs|open') {
      if (typeof args?.path !== 'string' || !Number.isInteger(args?.size) || args.size < 0)
        return { ok: false, value: '命令 plugin:fs|open 的参数无效' };
      const rid = ++this.rids;
      this.open.set(rid, { path: args.path, size: args.size, pieces: [] });
      return { ok: true, value: rid };
    }
    if (cmd === 'plugin:fs|write') {
      const f = this.open.get(args?.rid);
      if (!f) return { ok: false, value: '文件句柄无效或已关闭' };
      if (typeof args.data !== 'string' || !/^[A-Za-z0-9+/]*={0,2}$/.test(args.data) || args.data.length % 4)
        return { ok: false, value: '文件内容不是合法的 base64' };
      f.pieces.push(Buffer.from(args.data, 'base64'));
      return { ok: true, value: f.pieces.reduce((n, p) => n + p.length, 0) };
    }
    if (cmd === 'plugin:resources|close') {
      const f = this.open.get(args?.rid);
      if (!f) return { ok: false, value: '文件句柄无效或已关闭' };
      this.open.delete(args.rid);
      const bytes = Buffer.concat(f.pieces);
      if (bytes.length !== f.size) return { ok: false, value: '文件未写完,已放弃保存' };
      this.written.set(f.path, bytes);
      return { ok: true, value: null };
    }
    if (cmd === 'plugin:quillfen-kit|register') {
      this.kitRegistrations.push(args?.tools);
      return { ok: true, value: null };
    }
    if (cmd === 'plugin:quillfen-kit|reply') {
      this.kitReplies.set(args?.id, args?.result);
      return { ok: true, value: null };
    }
    if (cmd === 'plugin:quillfen-kit|set_account') {
      this.kitAccount = args?.account;
      return { ok: true, value: null };
    }
    if (cmd === 'plugin:window|unminimize' || cmd === 'plugin:window|set_focus') return { ok: true, value: null };
    if (cmd === 'plugin:app|version') return { ok: true, value: this.version };
    if (cmd === 'plugin:window|is_fullscreen') return { ok: true, value: this.fullscreen };
    if (cmd === 'check_update') {
      if (this.updateAnswer instanceof Error) return { ok: false, value: this.updateAnswer.message };
      return { ok: true, value: this.updateAnswer };
    }
    if (cmd === 'open_coding_chat') {
      if (this.chatAnswer instanceof Error) return { ok: false, value: this.chatAnswer.message };
      return { ok: true, value: null };
    }
    if (cmd === 'plugin:opener|open_url') {
      if (typeof args?.url !== 'string') return { ok: false, value: '命令 plugin:opener|open_url 的参数 url 无效' };
      this.opened.push(args.url);
      return { ok: true, value: null };
    }
    if (cmd === 'coding_dock_state') return { ok: true, value: this.dockState };
    if (cmd === 'coding_dock_clear') {
      this.dockSlot = null;
      return { ok: true, value: null };
    }
    if (cmd === 'coding_dock_publish') {
      const slot = args?.slot;
      if (!slot || !['x', 'y', 'width', 'height'].every((k) => typeof slot[k] === 'number'))
        return { ok: false, value: '命令 coding_dock_publish 的参数 slot 无效' };
      this.dockSlot = slot;
      return { ok: true, value: null };
    }
    return { ok: false, value: `未知命令: ${cmd}` };
  }
  // Argument checks as the desktop program makes them.
  dialogOpen(args) {
    for (const [name, type] of [
      ['directory', 'boolean'],
      ['multiple', 'boolean'],
      ['title', 'string'],
      ['defaultPath', 'string'],
    ]) {
      if (args[name] != null && typeof args[name] !== type) {
        return {
          ok: false,
          value: `命令 plugin:dialog|open 的参数 ${name} 无效: 应为${type === 'boolean' ? '布尔值' : '文本'}`,
        };
      }
    }
    const answer = typeof this.dialogAnswer === 'function' ? this.dialogAnswer(args) : this.dialogAnswer;
    if (answer instanceof Error) return { ok: false, value: answer.message };
    return { ok: true, value: answer ?? null };
  }
  count(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }
  async attach(context) {
    await context.exposeBinding('__shim_call', (_source, cmd, args) => this.handle(cmd, args));
    await context.addInitScript(SHIM);
  }
}
