// The page of the kit's load script: one echo tool, answered at once.
const bridge = window.__QUILLFEN__;
bridge.listen('quillfen-kit:call', ({ payload }) => {
  const text = JSON.stringify({ summary: '已返回', data: payload.arguments });
  bridge.invoke('plugin:quillfen-kit|reply', { id: payload.id, result: { content: [{ type: 'text', text }] } });
});
await bridge.invoke('plugin:quillfen-kit|register', {
  tools: [{ name: 'echo', description: '原样返回参数', inputSchema: { type: 'object' } }],
});
await bridge.invoke('plugin:quillfen-kit|set_account', { account: 'bench' });
