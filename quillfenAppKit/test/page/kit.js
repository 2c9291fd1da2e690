// The page's side of the kit, as the front end plays it: registers tools, answers calls and
// sign-in requests through the bridge, names its account. Reports what the kit's commands
// answered, once per load.
const bridge = window.__QUILLFEN__;
const ACCOUNT = '10086';
const loads = Number(sessionStorage.getItem('loads') || '0') + 1;
sessionStorage.setItem('loads', String(loads));

const tools = [
  {
    name: 'echo',
    description: '原样返回参数',
    inputSchema: { type: 'object', properties: { text: { type: 'string' } } },
    annotations: { readOnlyHint: true },
  },
  {
    name: 'slow',
    description: '等 ms 毫秒后返回 n',
    inputSchema: { type: 'object', properties: { n: { type: 'number' }, ms: { type: 'number' } } },
    annotations: { readOnlyHint: true },
  },
  {
    name: 'reload',
    description: '不回答，重新载入页面',
    inputSchema: { type: 'object' },
    annotations: { readOnlyHint: false, destructiveHint: false },
  },
];

const reply = (id, result) => bridge.invoke('plugin:quillfen-kit|reply', { id, result });
const success = (id, summary, data) =>
  reply(id, { content: [{ type: 'text', text: JSON.stringify({ summary, data }) }] });

bridge.listen('quillfen-kit:call', ({ payload }) => {
  const { id, name } = payload;
  const args = payload.arguments;
  if (name === 'echo') success(id, '已返回', args);
  else if (name === 'slow') setTimeout(() => success(id, '第 ' + args.n + ' 个', { n: args.n }), args.ms);
  else if (name === 'reload') setTimeout(() => location.reload(), 300);
  else reply(id, { isError: true, content: [{ type: 'text', text: '{"code":"APP_ERROR"}' }] });
});

// Signs in only the account it is given for itself; the token is looked at, never shown.
bridge.listen('quillfen-kit:sign-in', ({ payload }) => {
  const ok = typeof payload.token === 'string' && payload.token.length > 0 && payload.account === ACCOUNT;
  reply(payload.id, ok ? { status: 'signed-in' } : { status: 'failed', message: '账号不对' });
});

const outcome = (p) => p.then((value) => ({ value }), (error) => ({ error: String(error) }));
const report = { loads };
report.register = await outcome(bridge.invoke('plugin:quillfen-kit|register', { tools }));
report.account = await outcome(bridge.invoke('plugin:quillfen-kit|set_account', { account: ACCOUNT }));
if (loads === 1) {
  report.unknownReply = await outcome(reply(987654321, null));
  report.negativeId = await outcome(bridge.invoke('plugin:quillfen-kit|reply', { id: -1, result: 1 }));
  report.noResult = await outcome(bridge.invoke('plugin:quillfen-kit|reply', { id: 1 }));
  report.toolsNotList = await outcome(bridge.invoke('plugin:quillfen-kit|register', { tools: {} }));
  report.unknownCommand = await outcome(bridge.invoke('plugin:quillfen-kit|ping', {}));
}
document.getElementById('state').textContent = '已注册 ' + tools.length + ' 个工具';
await fetch(window.TEST_REPORT + '/report', { method: 'POST', body: JSON.stringify(report) });
