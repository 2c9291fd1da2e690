// The outside agent: reads the app card, connects with the MCP SDK client, lists and calls the
// page's tools, signs in, and prints what it saw as one JSON object.
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const card = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const signInToken = process.env.KIT_SIGN_IN_TOKEN;
const exchanges = [];

// Every HTTP exchange, as the transport makes it.
const loggingFetch = async (url, init) => {
  let rpc;
  try {
    rpc = JSON.parse(init?.body ?? 'null')?.method;
  } catch {
    rpc = undefined;
  }
  const res = await fetch(url, init);
  exchanges.push({ method: init?.method ?? 'GET', path: new URL(url).pathname, rpc, status: res.status });
  return res;
};

const headers = { Authorization: 'Bearer ' + card.secret, 'X-Quillfen-Account': card.account };
const transport = new StreamableHTTPClientTransport(new URL(card.endpoint + '/mcp'), {
  requestInit: { headers },
  fetch: loggingFetch,
});
const client = new Client({ name: 'quillfen-coding-test', version: '1.0.0' });
const out = {};
await client.connect(transport);
out.server = client.getServerVersion();
// The transport tries its GET stream after the initialized notification, in the background.
for (let i = 0; i < 100 && !exchanges.some((e) => e.method === 'GET'); i++) {
  await new Promise((r) => setTimeout(r, 50));
}

out.tools = (await client.listTools()).tools;
out.echo = await client.callTool({ name: 'echo', arguments: { text: '你好，画布' } });

// Thirty slow calls at once, the first to be sent answered last.
const calls = [];
for (let n = 0; n < 30; n++) {
  calls.push(client.callTool({ name: 'slow', arguments: { n, ms: (30 - n) * 40 } }));
}
out.slow = (await Promise.all(calls)).map((r) => JSON.parse(r.content[0].text).data.n);

// A call pending while the page reloads is answered at once, not after 30 seconds.
out.reload = await client.callTool({ name: 'reload', arguments: {} });
// Until the new page has registered again, there are no tools.
let tools = [];
for (let i = 0; i < 200 && tools.length === 0; i++) {
  tools = (await client.listTools()).tools;
  if (tools.length === 0) await new Promise((r) => setTimeout(r, 50));
}
out.toolsAfterReload = tools.map((t) => t.name);

const post = async (path, body) => {
  const res = await fetch(card.endpoint + path, {
    method: 'POST',
    headers: { ...headers, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
};
out.signIn = await post('/sign-in', { token: signInToken, account: card.account });
out.signInOther = await post('/sign-in', { token: signInToken, account: 'someone-else' });
out.focus = await post('/focus', {});

await client.close();
out.exchanges = exchanges;
process.stdout.write(JSON.stringify(out));
