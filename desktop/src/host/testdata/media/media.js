// Plays what generation gives in the window's own player: the clip of a video task, stored in
// loomhall's library and played from its file route (muted, so it may start by itself), and
// loomhall's speech answer, started by a key press as a user's click starts it. Reports how far
// each played, its length and any media error: first the video, then, after the key, the audio.
const out = {};
const bridge = window.__QUILLFEN__;
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const report = (body) => fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify(body) });

// Plays src in el until its time has moved past 0, it fails, or a minute has passed.
async function play(el, src) {
  el.src = src;
  const result = { time: 0 };
  el.addEventListener('error', () => {
    result.error = el.error ? `${el.error.code} ${el.error.message}` : 'error';
  });
  try {
    await el.play();
  } catch (e) {
    result.playError = String(e);
  }
  const since = performance.now();
  while (!result.error && el.currentTime <= 0 && performance.now() - since < 60000) await pause(50);
  result.time = el.currentTime;
  result.duration = el.duration;
  el.pause();
  return result;
}

try {
  const base = await bridge.invoke('server_base');
  const signIn = await fetch(base + '/api/auth/login/password', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ phone: '13800000001', password: 'demo-pass-1' }),
  });
  const { token } = await signIn.json();
  const bearer = { Authorization: 'Bearer ' + token };

  const clip = await (await fetch(window.CLIP_URL)).blob();
  const form = new FormData();
  form.append('file', new File([clip], 'clip.mp4', { type: 'video/mp4' }));
  const stored = await (await fetch(base + '/api/files', { method: 'POST', headers: bearer, body: form })).json();
  out.video = await play(document.getElementById('video'), `${base}/api/files/${stored.id}/raw`);
  await report({ step: 'video', ...out });

  const speech = await fetch(base + '/api/audio/speech', {
    method: 'POST',
    headers: { ...bearer, 'Content-Type': 'application/json' },
    body: JSON.stringify({ model: 'qwen3-tts-flash', voice: 'Cherry', input: '你好' }),
  });
  out.speechType = speech.headers.get('Content-Type');
  const url = URL.createObjectURL(await speech.blob());
  await new Promise((done) => addEventListener('keydown', done, { once: true }));
  out.audio = await play(document.getElementById('audio'), url);
} catch (e) {
  out.failed = String(e);
}
document.getElementById('state').textContent = JSON.stringify(out);
await report({ step: 'audio', ...out });
