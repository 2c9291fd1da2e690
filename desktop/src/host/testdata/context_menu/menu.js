// Reports where the page text, the picture and the text field are, then which of them got a
// right click, once all three have.
const rect = (id) => {
  const r = document.getElementById(id).getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
};
const clicked = [];
document.addEventListener('contextmenu', async (e) => {
  clicked.push(e.target.id);
  if (clicked.length === 3)
    await fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify({ clicked }) });
});
await new Promise((r) => (document.getElementById('picture').complete ? r() : (document.getElementById('picture').onload = r)));
await fetch(window.TEST_REPORT + '/report', {
  method: 'POST',
  body: JSON.stringify({ text: rect('text'), picture: rect('picture'), field: rect('field') }),
});
