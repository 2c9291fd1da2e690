// The floor page of bench/window.sh, served by the same program in the same web view: the same
// drawing as the benchmark's canvas in plain elements (boxes and <img> of the same pictures in
// one transformed layer, panned by a middle drag at most once a frame, the pictures opened full
// size and then kept at their drawn size), a plain text field, and two boxes with a button each
// that make the application's calls on loomhall themselves: an image generation (create, both
// lists at once every 1.5 s until its card is done, the picture) and a streamed text generation
// (each piece shown as it arrives).
(() => {
  const { nodes, viewport, small, gen } = window.BENCH_FLOOR;
  const style = document.createElement('style');
  style.textContent =
    'html,body{margin:0;height:100%;overflow:hidden;font:14px sans-serif}' +
    '#plane{position:fixed;inset:0;background:#f5f5f7}' +
    '#layer{position:absolute;left:0;top:0;transform-origin:0 0}' +
    '.box{position:absolute;box-sizing:border-box;border:2px solid #d9d9de;border-radius:12px;' +
    'background:#fff;overflow:hidden;padding:8px}' +
    '.box img{width:100%;height:100%;object-fit:contain;display:block}' +
    '#field{position:fixed;left:500px;top:700px;width:600px;height:120px;z-index:2}' +
    '.gen{position:fixed;top:260px;width:320px;height:320px;z-index:2;transform:scale(.5);' +
    'transform-origin:0 0;overflow:hidden;box-sizing:border-box;border:2px solid #d9d9de;' +
    'border-radius:12px;background:#fff;padding:8px}' +
    '.gen img{width:100%;height:100%;object-fit:contain;display:block}' +
    '.gen button{position:absolute;right:8px;bottom:8px}';
  document.head.appendChild(style);
  let view = { ...viewport };
  let layer = null;
  const place = () => {
    layer.style.transform = `translate(${view.x}px, ${view.y}px) scale(${view.k})`;
  };
  window.benchPage = {
    kind: 'floor',
    signedIn: async () => 'home',
    async open() {
      const start = performance.now();
      const plane = document.createElement('div');
      plane.id = 'plane';
      layer = document.createElement('div');
      layer.id = 'layer';
      const pictures = [];
      for (const n of nodes) {
        const box = document.createElement('div');
        box.className = 'box';
        Object.assign(box.style, {
          left: n.x + 'px',
          top: n.y + 'px',
          width: n.width + 'px',
          height: n.height + 'px',
        });
        if (n.picture) {
          const img = document.createElement('img');
          img.src = n.picture;
          box.appendChild(img);
          pictures.push(img);
        } else box.textContent = n.text;
        layer.appendChild(box);
      }
      plane.appendChild(layer);
      document.body.appendChild(plane);
      place();
      const shown = performance.now() - start;
      await Promise.all(pictures.map((p) => p.decode().catch(() => {})));
      await new Promise((done) => requestAnimationFrame(done));
      const drawn = performance.now() - start;
      // panned with the pictures at their drawn size, as the application keeps them
      pictures.forEach((p, i) => (p.src = small[i]));
      await Promise.all(pictures.map((p) => p.decode().catch(() => {})));
      let from = null;
      let planned = false;
      plane.addEventListener('pointerdown', (e) => {
        if (e.button !== 1) return;
        e.preventDefault();
        from = { x: e.clientX - view.x, y: e.clientY - view.y };
      });
      addEventListener('pointermove', (e) => {
        if (!from) return;
        view = { ...view, x: e.clientX - from.x, y: e.clientY - from.y };
        if (planned) return;
        planned = true;
        requestAnimationFrame(() => {
          planned = false;
          place();
        });
      });
      addEventListener('pointerup', () => (from = null));
      return { shown, drawn, pictures: pictures.length };
    },
    async promptAt() {
      let field = document.getElementById('field');
      if (!field) {
        field = document.createElement('div');
        field.id = 'field';
        field.contentEditable = 'true';
        field.style.background = '#fff';
        field.style.border = '1px solid #ccc';
        document.body.appendChild(field);
      }
      const r = field.getBoundingClientRect();
      return { node: { x: r.left + r.width / 2, y: r.top + r.height / 2 }, id: 'field' };
    },
    async fieldAt() {
      const r = document.getElementById('field').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    },
    panAt: () => ({ x: innerWidth / 2, y: innerHeight / 2 - 100 }),
    async nodeAt(id) {
      const r = box(id).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    },
    async runAt(id) {
      const r = box(id).querySelector('button').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    },
    async arm(id, order) {
      const token = await window.__QUILLFEN__.invoke('secret_get', { key: 'canvas.token' });
      const b = box(id);
      b.querySelector('.out').textContent = '';
      delete b.dataset.failed;
      b.querySelector('button').onclick = () =>
        (id === gen.image ? makeImage : makeText)(b, order, token).catch((e) => (b.dataset.failed = String(e.message)));
    },
    pictureOf(id) {
      failure(id);
      const img = box(id).querySelector('img');
      return img && img.complete && img.naturalWidth > 0 && img;
    },
    answerIn(id, answer) {
      failure(id);
      return box(id).textContent.replace(/\s+/g, '').includes(answer);
    },
  };

  const failure = (id) => {
    if (box(id).dataset.failed) throw new Error(box(id).dataset.failed);
  };
  const box = (id) => {
    let b = document.getElementById('gen-' + id);
    if (b) return b;
    b = document.createElement('div');
    b.id = 'gen-' + id;
    b.className = 'gen';
    b.style.left = id === gen.image ? '200px' : '420px';
    const out = document.createElement('div');
    out.className = 'out';
    out.style.height = '100%';
    const run = document.createElement('button');
    run.textContent = '生成';
    b.append(out, run);
    document.body.appendChild(b);
    return b;
  };
  const call = (order, token, path, init = {}) =>
    fetch(order.base + path, {
      ...init,
      headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json', ...init.headers },
    });
  const json = async (res) => {
    if (!res.ok) throw new Error(`${res.url}: ${res.status}`);
    return res.json();
  };
  async function makeImage(b, order, token) {
    b.querySelector('.out').textContent = '生成中';
    const gen = await json(
      await call(order, token, '/api/generations', {
        method: 'POST',
        body: JSON.stringify({ type: 'image', model: order.model, prompt: order.prompt, params: order.params }),
      }),
    );
    let done;
    for (;;) {
      const [, cards] = await Promise.all([
        call(order, token, '/api/generations?type=image').then(json),
        call(order, token, '/api/generation-cards?type=image').then(json),
      ]);
      const own = cards.filter((c) => c.generation_id === gen.id);
      if (own.length && !own.some((c) => c.status === 'pending')) {
        done = own.find((c) => c.status === 'success');
        break;
      }
      await new Promise((r) => setTimeout(r, 1500));
    }
    if (!done) throw new Error('the floor generation failed');
    const img = new Image();
    img.src = order.base + '/api/files/' + done.file_id + '/raw';
    await img.decode();
    b.querySelector('.out').replaceChildren(img);
  }
  async function makeText(b, order, token) {
    const res = await call(order, token, '/api/chat/completions', {
      method: 'POST',
      headers: { Accept: 'text/event-stream' },
      body: JSON.stringify({
        model: order.model,
        messages: [{ role: 'user', content: order.prompt }],
        stream: true,
        max_tokens: 8192,
      }),
    });
    const out = b.querySelector('.out');
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    let rest = '';
    let full = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      const lines = (rest + decoder.decode(value, { stream: true })).split('\n');
      rest = lines.pop();
      for (const line of lines) {
        const payload = line.trim().startsWith('data:') ? line.trim().slice(5).trim() : '';
        if (!payload || payload === '[DONE]') continue;
        const delta = JSON.parse(payload).choices?.[0]?.delta?.content;
        if (!delta) continue;
        full += delta;
        out.textContent = full;
      }
    }
  }
})();
