// Listens as the canvas editor does (one key-down listener on the window, the browser's default
// prevented for Mod keys) and reports the chords that reached the page.
const want = ['c', 'v', 'z', 'd', 'g', 'G'];
const seen = [];
window.addEventListener('keydown', (e) => {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
  const key = e.key.toLowerCase();
  if (!'cvzdg'.includes(key) || key.length !== 1) return;
  e.preventDefault();
  seen.push(e.shiftKey ? key.toUpperCase() : key);
  document.getElementById('state').textContent = seen.join(' ');
  if (seen.length === want.length)
    void fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify({ step: 'keys', seen }) });
});
// the window takes keys once the page is drawn
void fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify({ step: 'ready' }) });
