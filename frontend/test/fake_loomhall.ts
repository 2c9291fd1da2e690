// A small in-memory stand-in for loomhall's canvas, project and key-value routes, answering the
// page's fetch calls the way the real service does, wipe guard included.
import { vi } from 'vitest';

export interface Call {
  method: string;
  path: string;
  query: URLSearchParams;
  body?: string;
  contentType?: string;
}

function countNodes(v: unknown): number {
  if (Array.isArray(v)) return v.reduce((n: number, x) => n + countNodes(x), 0);
  if (!v || typeof v !== 'object') return 0;
  let n = 0;
  for (const [k, x] of Object.entries(v)) {
    if (k === 'nodes' && Array.isArray(x)) n += x.length;
    n += countNodes(x);
  }
  return n;
}

export class FakeLoomhall {
  docs = new Map<string, string>();
  lists = new Map<string, string>(); // canvas id -> project id
  kv = new Map<string, string>();
  projects: Record<string, unknown>[] = [];
  files: Record<string, unknown>[] = [];
  raws = new Map<string, string>(); // file id -> its text
  // Reads of file bytes wait for this before answering when set.
  rawGate: Promise<void> | null = null;
  official: unknown[] = [];
  calls: Call[] = [];
  inflight = 0;
  maxInflight = 0;
  down = false;
  // Per "METHOD /path" a status to answer instead, once per entry in the list.
  failures = new Map<string, number[]>();
  // Requests wait for this before answering when set.
  gate: Promise<void> | null = null;

  install(base = 'http://127.0.0.1:5000') {
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init: RequestInit = {}) => this.handle(url.slice(base.length), init)),
    );
  }

  seed(id: string, doc: Record<string, unknown>, projectId = '') {
    this.docs.set(id, JSON.stringify({ id, ...doc }));
    this.lists.set(id, projectId);
  }

  doc(id: string): Record<string, unknown> | undefined {
    const d = this.docs.get(id);
    return d === undefined ? undefined : (JSON.parse(d) as Record<string, unknown>);
  }

  puts(id?: string): Call[] {
    return this.calls.filter(
      (c) => c.method === 'PUT' && c.path.startsWith('/api/canvas/') && (!id || c.path === `/api/canvas/${id}`),
    );
  }

  private upload(form: FormData) {
    const file = form.get('file') as File;
    this.files.push({ id: `f${this.files.length + 1}`, name: file.name, mime: file.type, size: file.size });
  }

  private json(status: number, body: unknown) {
    return new Response(body === undefined ? null : JSON.stringify(body), { status });
  }

  private async handle(target: string, init: RequestInit): Promise<Response> {
    const method = (init.method ?? 'GET').toUpperCase();
    const [path, q = ''] = target.split('?');
    const call: Call = {
      method,
      path,
      query: new URLSearchParams(q),
      body: typeof init.body === 'string' ? init.body : undefined,
      contentType: new Headers(init.headers).get('Content-Type') ?? undefined,
    };
    if (init.body instanceof Blob) call.body = new TextDecoder().decode(await init.body.arrayBuffer());
    if (init.body instanceof FormData) this.upload(init.body);
    this.calls.push(call);
    this.inflight++;
    this.maxInflight = Math.max(this.maxInflight, this.inflight);
    try {
      if (this.gate) await this.gate;
      if (this.rawGate && path.endsWith('/raw')) await this.rawGate;
      if (this.down) throw new TypeError('Failed to fetch');
      const planned = this.failures.get(`${method} ${path}`);
      if (planned?.length) return this.json(planned.shift()!, { error: '磁盘已满' });
      return this.route(method, path, call);
    } finally {
      this.inflight--;
    }
  }

  private route(method: string, path: string, call: Call): Response {
    if (path === '/api/canvas' && method === 'GET')
      return this.json(
        200,
        [...this.lists].map(([id, project_id]) => ({ id, project_id, title: '' })),
      );
    const canvas = /^\/api\/canvas\/([^/]+)$/.exec(path);
    if (canvas) {
      const id = decodeURIComponent(canvas[1]);
      if (method === 'GET') {
        if (!this.lists.has(id)) return this.json(404, { error: 'canvas not found' });
        const d = this.docs.get(id);
        return d === undefined ? this.json(404, { error: 'canvas doc not found' }) : new Response(d, { status: 200 });
      }
      if (method === 'PUT') {
        const prev = this.docs.has(id) ? countNodes(JSON.parse(this.docs.get(id)!)) : 0;
        const next = countNodes(JSON.parse(call.body ?? '{}'));
        if (call.query.get('force') !== '1' && prev > 0 && (next === 0 || next < prev / 10))
          return this.json(409, {
            error: 'canvas_wipe_blocked',
            prev_nodes: prev,
            new_nodes: next,
            hint: '内容将被大幅清空;确认无误请带 ?force=1 重试',
          });
        this.docs.set(id, call.body ?? '');
        if (!this.lists.has(id)) this.lists.set(id, '');
        return this.json(200, { status: 'ok', id });
      }
      if (method === 'DELETE') {
        if (!this.lists.delete(id)) return this.json(404, { error: 'canvas not found' });
        this.docs.delete(id);
        return this.json(200, { status: 'deleted', id });
      }
    }
    const kv = /^\/api\/apps\/driftboard\/kv\/(.+)$/.exec(path);
    if (kv) {
      const key = decodeURIComponent(kv[1]);
      if (method === 'GET')
        return this.json(200, this.kv.has(key) ? { found: true, value: this.kv.get(key) } : { found: false });
      if (method === 'PUT') {
        this.kv.set(key, (JSON.parse(call.body ?? '{}') as { value: string }).value);
        return this.json(200, { status: 'ok' });
      }
    }
    if (path === '/api/market/official-templates' && method === 'GET') return this.json(200, { data: this.official });
    const raw = /^\/api\/files\/([^/]+)\/raw$/.exec(path);
    if (raw && method === 'GET') {
      const t = this.raws.get(raw[1]);
      return t === undefined ? this.json(404, { error: '该文件没有内容' }) : new Response(t, { status: 200 });
    }
    if (path === '/api/files' && method === 'GET') return this.json(200, this.files);
    if (path === '/api/files' && method === 'POST') return this.json(200, this.files.at(-1));
    const file = /^\/api\/files\/([^/]+)$/.exec(path);
    if (file && method === 'DELETE') {
      this.files = this.files.filter((x) => x.id !== file[1]);
      return this.json(200, { status: 'deleted', id: file[1] });
    }
    if (file && method === 'PUT') {
      const f = this.files.find((x) => x.id === file[1]);
      if (!f) return this.json(404, { error: '文件不存在' });
      Object.assign(f, JSON.parse(call.body ?? '{}'));
      return this.json(200, f);
    }
    if (path === '/api/projects' && method === 'GET') return this.json(200, this.projects);
    const project = /^\/api\/projects\/([^/]+)$/.exec(path);
    if (project && method === 'DELETE') {
      this.projects = this.projects.filter((p) => p.id !== project[1]);
      return this.json(200, { status: 'deleted' });
    }
    if (project && method === 'GET') {
      const p = this.projects.find((x) => x.id === project[1]);
      return p ? this.json(200, p) : this.json(404, { error: '项目不存在' });
    }
    const order = /^\/api\/projects\/([^/]+)\/canvases\/order$/.exec(path);
    if (order && method === 'PUT') {
      const p = this.projects.find((x) => x.id === order[1]) as { canvases: { id: string }[] } | undefined;
      if (!p) return this.json(404, { error: '项目不存在' });
      const { ids } = JSON.parse(call.body ?? '{}') as { ids: string[] };
      const listed = ids.map((id) => p.canvases.find((c) => c.id === id)).filter(Boolean) as { id: string }[];
      const rest = p.canvases.filter((c) => !ids.includes(c.id));
      p.canvases = [...listed, ...rest].map((c, i) => ({ ...c, order: i }));
      return this.json(200, p.canvases);
    }
    return this.json(404, { error: 'not found' });
  }
}

// Fresh modules (stores keep private state) speaking to `server` as loomhall.
export async function freshModules(server: FakeLoomhall): Promise<void> {
  vi.resetModules();
  server.install();
  const base = await import('../src/host/backend_base');
  base.setBackendBase('http://127.0.0.1:5000');
}
