import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { isHttpStatusNote, launchBrowser, startNode, watchConsole } from './harness.mjs';

/** @type {import('./harness.mjs').RunningNode | undefined} */
let node;
/** @type {import('playwright-core').Browser | undefined} */
let browser;

before(async () => {
  node = await startNode();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await node?.stop();
});

test('the home page renders and checks the session through the API', async () => {
  assert.ok(node && browser);
  const page = await browser.newPage();
  const errors = watchConsole(page);

  const me = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/auth/me');
  await page.goto(node.url);
  assert.equal((await me).status(), 401);

  assert.equal(await page.title(), 'Tarnwick');
  await page.getByRole('heading', { name: 'Tarnwick' }).waitFor();
  await page.getByText('节点正在运行。').waitFor();
  await page.getByTestId('session-status').getByText('未登录').waitFor();

  // Without a session the node answers 401, which Chromium notes as a console error.
  const unexpected = errors.filter((e) => !isHttpStatusNote(e, 401, '/api/auth/me'));
  assert.deepEqual(unexpected, []);
  await page.close();
});

test('a client-side route is answered with the app', async () => {
  assert.ok(node && browser);
  const page = await browser.newPage();
  const res = await page.goto(new URL('/no/such/page', node.url).href);
  assert.equal(res?.status(), 200);
  await page.getByRole('heading', { name: '页面不存在' }).waitFor();
  await page.close();
});
