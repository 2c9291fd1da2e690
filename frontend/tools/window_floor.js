// The floor page of bench/window.sh, served by the same program in the same web view: the same
// drawing as the benchmark's canvas in plain elements (boxes and <img> of the same pictures in
// one transformed layer, panned by a middle drag at most once a frame, the pictures opened full
// size and then kept at their drawn size) and a plain text field.
(() => {
  const { nodes, viewport, small } = window.BENCH_FLOOR;
  const style = document.createElement('style');
  style.textContent =
    'html,body{margin:0;height:100%;overflow:hidden;font:14px sans-serif}' +
    '#plane{position:fixed;inset:0;background:#f5f5f7}' +
    '#layer{position:absolute;left:0;top:0;transform-origin:0 0}' +
    '.box{position:absolute;box-sizing:border-box;border:2px solid #d9d9de;border-radius:12px;' +
    'background:#fff;overflow:hidden;padding:8px}' +
    '.box img{width:100%;height:100%;object-fit:contain;display:block}' +
    '#field{position:fixed;left:500px;top:700px;width:600px;height:120px;z-index:2}';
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
  };
})();
