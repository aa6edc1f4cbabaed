// The administrator's user pages, and what someone without the role sees.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { apiSignIn, assertOnlyExpected, call, fieldError, openPage, signIn } from './accounts.mjs';
import { withNodeAndBrowser, watchConsole } from './harness.mjs';

const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
let adminCookie = '';

const ready = withNodeAndBrowser({
  async setup(node) {
    const res = await call(node.url, 'POST', '/api/auth/register', { body: admin });
    assert.equal(res.status, 201, JSON.stringify(res.body));
    adminCookie = await apiSignIn(node.url, admin.username, admin.password);
  },
});

/** @param {import('playwright-core').Page} page @param {string} username */
const row = (page, username) => page.getByRole('row').filter({ has: page.getByRole('rowheader', { name: username }) });

test('an administrator creates a user, changes its role and deletes it', async () => {
  const { node, browser } = ready();
  const context = await browser.newContext();
  const page = await context.newPage();
  const watcher = await context.newPage();
  const errors = watchConsole(page);
  const watcherErrors = watchConsole(watcher);

  await page.goto(node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await page.getByRole('navigation').getByRole('link', { name: '用户' }).click();
  await page.getByRole('heading', { name: '用户', exact: true }).waitFor();
  // A second tab of the same browser follows the changes without reloading.
  await watcher.goto(new URL('/admin/users', node.url).href);
  await row(watcher, admin.username).waitFor();

  // One's own row cannot be demoted or deleted.
  const own = row(page, admin.username);
  await own.getByText('（你）').waitFor();
  assert.equal(await own.getByRole('button', { name: `把 ${admin.username} 设为普通用户` }).isDisabled(), true);
  assert.equal(await own.getByRole('button', { name: `删除用户 ${admin.username}` }).isDisabled(), true);

  const form = page.locator('form');
  /** @param {string} username */
  const create = async (username) => {
    await form.getByLabel('用户名', { exact: true }).fill(username);
    await form.getByLabel('显示名称', { exact: true }).fill('Bob 鲍勃');
    await form.getByLabel('初始密码', { exact: true }).fill('bob-password');
    await form.getByLabel('角色', { exact: true }).selectOption('user');
    await form.getByRole('button', { name: '创建用户' }).click();
  };
  await create('bob');
  await page.getByRole('status').getByText('已创建用户 bob。').waitFor();
  const bob = row(page, 'bob');
  await bob.getByRole('cell', { name: '普通用户' }).waitFor();
  await bob.getByRole('cell', { name: 'Bob 鲍勃' }).waitFor();
  await row(watcher, 'bob').waitFor();

  await create('bob');
  assert.equal(await fieldError(form.getByLabel('用户名', { exact: true })), '用户名已被占用 | 3 到 64 个字符');

  await bob.getByRole('button', { name: '把 bob 设为管理员' }).click();
  await bob.getByRole('cell', { name: '管理员', exact: true }).waitFor();
  await row(watcher, 'bob').getByRole('cell', { name: '管理员', exact: true }).waitFor();
  await bob.getByRole('button', { name: '把 bob 设为普通用户' }).click();
  await bob.getByRole('cell', { name: '普通用户' }).waitFor();

  // Deleting asks first; cancelling keeps the account.
  await bob.getByRole('button', { name: '删除用户 bob' }).click();
  const dialog = page.getByRole('dialog', { name: '删除用户' });
  await dialog.getByText('确定删除用户“bob”吗？').waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await bob.count(), 1);

  await bob.getByRole('button', { name: '删除用户 bob' }).click();
  await dialog.getByRole('button', { name: '删除' }).click();
  await page.getByRole('status').getByText('已删除用户 bob。').waitFor();
  await bob.waitFor({ state: 'detached' });
  await row(watcher, 'bob').waitFor({ state: 'detached' });

  assertOnlyExpected(errors, [
    [401, '/api/auth/me'],
    [409, '/api/users'],
  ]);
  assertOnlyExpected(watcherErrors, []);
  await context.close();
});

test('someone without the administrator role gets no user pages', async () => {
  const { node, browser } = ready();
  const carol = { username: 'carol', displayName: 'Carol', password: 'carol-password', role: 'user' };
  const made = await call(node.url, 'POST', '/api/users', { body: carol, cookie: adminCookie });
  assert.equal(made.status, 201);

  const { context, page, errors } = await openPage(browser, node.url);
  /** @type {string[]} */
  const asked = [];
  page.on('request', (req) => asked.push(new URL(req.url()).pathname));
  await signIn(page, carol.username, carol.password, carol.displayName);
  await page.getByText('你的角色：普通用户').waitFor();
  const nav = page.getByRole('navigation', { name: '主导航' });
  await nav.getByRole('link', { name: '修改密码' }).waitFor();
  assert.equal(await nav.getByRole('link', { name: '用户' }).count(), 0);

  await page.goto(new URL('/admin/users', node.url).href);
  await page.getByRole('heading', { name: '没有权限' }).waitFor();
  assert.ok(!asked.includes('/api/users'), `asked for ${asked.join(', ')}`);

  // A promotion by an administrator shows up at once, and so does taking it back.
  /** @param {string} role */
  const promote = (role) =>
    call(node.url, 'PATCH', `/api/users/${made.body.id}/role`, { body: { role }, cookie: adminCookie });
  assert.equal((await promote('admin')).status, 204);
  await nav.getByRole('link', { name: '用户' }).waitFor();
  await page.getByRole('heading', { name: '用户', exact: true }).waitFor();
  assert.equal((await promote('user')).status, 204);
  await nav.getByRole('link', { name: '用户' }).waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: '没有权限' }).waitFor();

  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});
