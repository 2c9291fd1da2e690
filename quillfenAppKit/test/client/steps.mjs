// The outside agent, step by step: reads the app card before each step (the account in it may
// change), lists and calls tools with the MCP SDK client, posts JSON-RPC text of its own and
// sign-in requests, and prints one JSON object with each step's outcome.
// Usage: node steps.mjs <card file> <steps as JSON>, each step one of
//   {"list": true} | {"call": name, "arguments": {...}} | {"raw": "<JSON-RPC text>"}
//   | {"post": "/sign-in", "body": {...}} | {"account": id} (waits until the card names id)
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [cardFile, stepsText] = process.argv.slice(2);
const steps = JSON.parse(stepsText);
const readCard = () => {
  try {
    return JSON.parse(readFileSync(cardFile, 'utf8'));
  } catch {
    return null;
  }
};
const headersOf = (card) => ({ Authorization: 'Bearer ' + card.secret, 'X-Quillfen-Account': card.account });

// One SDK client per account it was made for.
let client = null;
let clientAccount = null;
async function sdk() {
  const card = readCard();
  if (client && clientAccount === card.account) return client;
  await client?.close();
  const transport = new StreamableHTTPClientTransport(new URL(card.endpoint + '/mcp'), {
    requestInit: { headers: headersOf(card) },
  });
  client = new Client({ name: 'quillfen-coding-test', version: '1.0.0' });
  await client.connect(transport);
  clientAccount = card.account;
  return client;
}

async function post(path, text) {
  const card = readCard();
  const res = await fetch(card.endpoint + path, {
    method: 'POST',
    headers: { ...headersOf(card), 'Content-Type': 'application/json' },
    body: text,
  });
  const body = await res.text();
  return { status: res.status, body: body ? JSON.parse(body) : null };
}

const results = [];
for (const step of steps) {
  if (step.list) results.push((await (await sdk()).listTools()).tools);
  else if (step.call !== undefined)
    results.push(await (await sdk()).callTool({ name: step.call, arguments: step.arguments }));
  else if (step.raw !== undefined) results.push(await post('/mcp', step.raw));
  else if (step.post !== undefined) results.push(await post(step.post, JSON.stringify(step.body)));
  else if (step.account !== undefined) {
    let card = readCard();
    for (let i = 0; i < 1200 && card?.account !== step.account; i++) {
      await new Promise((r) => setTimeout(r, 50));
      card = readCard();
    }
    results.push(card?.account ?? null);
  }
}
await client?.close();
process.stdout.write(JSON.stringify({ results }));
