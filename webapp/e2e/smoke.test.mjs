import assert from 'node:assert/strict';
import { test } from 'node:test';
import { assertOnlyExpected } from './accounts.mjs';
import { withNodeAndBrowser, watchConsole } from './harness.mjs';

const ready = withNodeAndBrowser();

test('the app loads and, on a node without accounts, opens on the registration form', async () => {
  const { node, browser } = ready();
  const page = await browser.newPage();
  const errors = watchConsole(page);

  const me = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/auth/me');
  await page.goto(node.url);
  assert.equal((await me).status(), 401);

  await page.getByRole('heading', { name: '创建管理员账号' }).waitFor();
  assert.equal(await page.title(), '创建管理员账号 - Tarnwick');
  await page.getByText('Tarnwick', { exact: true }).waitFor();
  await page.getByLabel('显示名称', { exact: true }).waitFor();
  await page.getByRole('button', { name: '已有账号？返回登录' }).click();
  await page.getByRole('heading', { name: '登录', exact: true }).waitFor();
  await page.getByRole('button', { name: '首次使用？创建管理员账号' }).waitFor();

  // Without a session the node answers 401, which Chromium notes as a console error.
  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await page.close();
});

test('a client-side route is answered with the app', async () => {
  const { node, browser } = ready();
  const page = await browser.newPage();
  const res = await page.goto(new URL('/no/such/page', node.url).href);
  assert.equal(res?.status(), 200);
  await page.getByRole('heading', { name: '创建管理员账号' }).waitFor();
  await page.close();
});
