// Drives the node's MCP endpoint with the official client, as an agent would: initialize,
// list the tools, call each, and the refusals. Exits non-zero on the first failed check.
// Environment: TW_URL (the node), TW_WRITE_TOKEN and TW_READ_TOKEN (keys for the same modules),
// TW_SECRET_ID (a resource with a stored secret), TW_LOGIN_ID and TW_ENVELOPE (a password
// resource and its stored envelope), TW_OUTSIDE_ID (a resource outside the keys' modules).
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const env = process.env;
const endpoint = new URL('/api/v1/mcp', env.TW_URL);
const reading = ['list_templates', 'search_resources', 'list_resources', 'get_resource'];
const writing = ['create_resource', 'update_resource', 'trash_resource'];

async function connect(token) {
  const client = new Client({ name: 'tarnwick-check', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(endpoint, {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  return client;
}

// The tool's answer as JSON; fails when the tool reported an error.
async function call(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  assert.notEqual(r.isError, true, `${name}: ${r.content?.[0]?.text}`);
  return JSON.parse(r.content[0].text);
}

async function refusal(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.isError, true, `${name} should have been refused`);
  return r.content[0].text;
}

const writer = await connect(env.TW_WRITE_TOKEN);
assert.equal(writer.getServerVersion().name, 'tarnwick-node');
const tools = (await writer.listTools()).tools;
assert.deepEqual(tools.map((t) => t.name).sort(), [...reading, ...writing].sort());
for (const t of tools) assert.equal(t.inputSchema.type, 'object', t.name);

const templates = await call(writer, 'list_templates', {});
assert.ok(templates.length > 0);
assert.ok(templates.every((t) => t.module !== 'files'));

const made = await call(writer, 'create_resource', {
  title: 'agent note',
  module: 'docs',
  typeData: { content: '# from an agent' },
  tags: ['mcp'],
});
assert.equal(made.module, 'docs');
assert.equal((await call(writer, 'get_resource', { id: made.id })).typeData.content, '# from an agent');
const found = await call(writer, 'search_resources', { query: 'agent note' });
assert.deepEqual(found.items.map((r) => r.id), [made.id]);
const listed = await call(writer, 'list_resources', { module: 'docs', tags: ['mcp'], limit: 5 });
assert.deepEqual(listed.items.map((r) => r.id), [made.id]);
assert.equal(listed.limit, 5);
const changed = await call(writer, 'update_resource', { id: made.id, title: 'renamed' });
assert.equal(changed.title, 'renamed');
assert.equal(changed.typeData.content, '# from an agent');

// Masked as through /api/v1, and a change that leaves the secret out keeps it.
const secret = await call(writer, 'get_resource', { id: env.TW_SECRET_ID });
assert.equal(secret.typeData.secret, '••••••••');
await call(writer, 'update_resource', { id: env.TW_SECRET_ID, typeData: { host: 'h2' } });
const login = await call(writer, 'get_resource', { id: env.TW_LOGIN_ID });
assert.deepEqual(login.typeData.password, JSON.parse(env.TW_ENVELOPE));
assert.match(await refusal(writer, 'update_resource', { id: env.TW_LOGIN_ID, title: 'x' }), /带密码的条目只能在应用里修改/);

// Outside the scope reads as absent; bad arguments are the tool's errors.
assert.equal(await refusal(writer, 'get_resource', { id: env.TW_OUTSIDE_ID }), 'resource not found');
assert.equal(await refusal(writer, 'get_resource', { id: '../templates' }), 'resource not found');
assert.equal(await refusal(writer, 'update_resource', { id: made.id, title: '' }), 'title 不能为空');
assert.equal(await refusal(writer, 'get_resource', {}), 'id is required');
assert.equal(await refusal(writer, 'list_resources', { limit: 'ten' }), 'limit must be an integer');

assert.deepEqual(await call(writer, 'trash_resource', { id: made.id }), { trashed: made.id });
assert.equal(await refusal(writer, 'get_resource', { id: made.id }), 'resource not found');
await assert.rejects(writer.callTool({ name: 'no_such_tool', arguments: {} }), /unknown tool/);
await writer.close();

// A read-only key is offered the reading tools alone, and a writing one is refused.
const reader = await connect(env.TW_READ_TOKEN);
assert.deepEqual((await reader.listTools()).tools.map((t) => t.name).sort(), [...reading].sort());
assert.equal((await call(reader, 'get_resource', { id: env.TW_SECRET_ID })).typeData.secret, '••••••••');
await assert.rejects(reader.callTool({ name: 'create_resource', arguments: { title: 'x', module: 'docs' } }), /只读/);
await reader.close();

// No usable key, no session.
await assert.rejects(connect('twk_' + '0'.repeat(64)), /401|API 密钥无效/);
console.log('mcp: all checks passed');
