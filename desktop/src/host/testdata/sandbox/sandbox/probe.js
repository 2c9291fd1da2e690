// Reports what code in a sandbox worker may do.
self.onmessage = async (e) => {
  const out = {};
  try {
    out.fromText = new Function('return 6 * 7')();
  } catch (err) {
    out.fromText = err.name;
  }
  try {
    const res = await fetch(e.data, { method: 'POST', body: JSON.stringify({ fromWorker: true }) });
    out.fetch = 'reached ' + res.status;
  } catch (err) {
    out.fetch = 'refused ' + err.name;
  }
  self.postMessage(out);
};
