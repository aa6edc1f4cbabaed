// Signing in and out, first-run registration, the throttle and the password change, in the
// order a new node meets them: the tests of this file share one node.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';
import {
  assertOnlyExpected,
  call,
  fieldError,
  fillSignIn,
  openPage,
  register,
  signIn,
  signOut,
  signedInAs,
} from './accounts.mjs';
import { withNodeAndBrowser } from './harness.mjs';

const ready = withNodeAndBrowser();

const admin = { username: 'ada', displayName: 'Ada 管理员', password: 'first-password' };
const newPassword = 'second-password';

test('first run: register the administrator, sign out, sign in again', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);
  // A node without accounts opens on registration, with sign-in one click away.
  await page.getByRole('heading', { name: '创建管理员账号' }).waitFor();
  await page.getByRole('button', { name: '已有账号？返回登录' }).waitFor();

  // The form checks the node's rules before sending.
  await register(page, { ...admin, username: 'ad' });
  const username = page.getByLabel('用户名', { exact: true });
  assert.equal(await fieldError(username), '用户名需要 3 到 64 个字符 | 3 到 64 个字符');
  assert.equal(await username.evaluate((el) => el.matches(':focus')), true);

  const created = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/auth/register');
  await page.getByLabel('用户名', { exact: true }).fill(admin.username);
  await page.getByRole('button', { name: '创建账号并登录' }).click();
  assert.equal((await created).status(), 201);
  await signedInAs(page, admin.displayName);
  await page.getByRole('heading', { name: '首页' }).waitFor();
  await page.getByText('你的角色：管理员').waitFor();
  const nav = page.getByRole('navigation', { name: '主导航' });
  await nav.getByRole('link', { name: '用户' }).waitFor();

  await signOut(page);
  // The cookie is gone: a reload stays signed out.
  await page.reload();
  await page.getByRole('heading', { name: '登录', exact: true }).waitFor();

  await signIn(page, admin.username, admin.password, admin.displayName);
  assert.equal(await page.title(), '首页 - Tarnwick');
  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});

test('registration is closed once an account exists', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);
  await register(page, { username: 'mallory', displayName: 'M', password: 'some-password' });
  const alert = page.getByRole('alert');
  await alert.getByText('注册已关闭：请联系管理员为你创建账号。').waitFor();
  await alert.getByText('registration is closed; ask an admin to create your account').waitFor();
  assertOnlyExpected(errors, [
    [401, '/api/auth/me'],
    [403, '/api/auth/register'],
  ]);
  await context.close();
});

test('a wrong password is refused and asked for again', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);

  for (const [username, password] of [
    [admin.username, 'not-the-password'],
    ['nobody-here', 'x'],
  ]) {
    // The note of the try before stays until this one is answered.
    const answered = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/auth/login');
    await fillSignIn(page, username, password);
    assert.equal((await answered).status(), 401);
    // Asked for again: emptied, with the focus in it.
    await page.waitForFunction(() => {
      const el = /** @type {any} */ (globalThis).document.activeElement;
      return el?.name === 'password' && el.value === '';
    });
    await page.getByRole('alert').getByText('用户名或密码不对').waitFor();
    assert.equal(await page.getByLabel('用户名', { exact: true }).inputValue(), username);
  }
  assertOnlyExpected(errors, [
    [401, '/api/auth/me'],
    [401, '/api/auth/login'],
  ]);
  await context.close();
});

test('a throttled sign-in waits out the delay with the button disabled', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);
  const name = 'throttled';
  await page.getByLabel('用户名', { exact: true }).fill(name);
  await page.getByLabel('密码', { exact: true }).fill('wrong');

  // Eight failures block the name for 4 seconds; waits asked for on the way are sat out.
  for (let failures = 0; failures < 8; ) {
    const res = await call(node.url, 'POST', '/api/auth/login', {
      body: { username: name, password: 'wrong' },
    });
    if (res.status === 429) {
      await sleep(Number(res.headers.get('retry-after')) * 1000);
      continue;
    }
    assert.equal(res.status, 401);
    failures++;
  }

  const answer = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/auth/login');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  const res = await answer;
  assert.equal(res.status(), 429);
  const seconds = Number(res.headers()['retry-after']);
  assert.ok(seconds >= 1 && seconds <= 5, `Retry-After ${seconds}`);

  await page.getByRole('alert').getByText(`尝试次数太多，请 ${seconds} 秒后再试`).waitFor();
  const waiting = page.getByRole('button', { name: /^请等待 \d+ 秒$/ });
  assert.equal(await waiting.isDisabled(), true);
  // It counts down, then lets the person try again.
  await page.getByRole('button', { name: '请等待 1 秒' }).waitFor({ timeout: 10_000 });
  const again = page.getByRole('button', { name: '登录', exact: true });
  await again.waitFor({ timeout: 5_000 });
  assert.equal(await again.isEnabled(), true);
  assert.equal(await page.getByText(/尝试次数太多/).count(), 0);
  assertOnlyExpected(errors, [
    [401, '/api/auth/me'],
    [429, '/api/auth/login'],
  ]);
  await context.close();
});

test('changing the password keeps this browser signed in and ends the others', async () => {
  const { node, browser } = ready();
  const { context: here, page, errors } = await openPage(browser, node.url);
  const { context: elsewhere, page: other, errors: otherErrors } = await openPage(browser, node.url);
  for (const p of [page, other]) await signIn(p, admin.username, admin.password, admin.displayName);

  await page.getByRole('navigation').getByRole('link', { name: '修改密码' }).click();
  await page.getByRole('heading', { name: '修改密码' }).waitFor();
  const current = page.getByLabel('当前密码', { exact: true });
  const next = page.getByLabel('新密码', { exact: true });
  const confirm = page.getByLabel('确认新密码', { exact: true });
  const submit = page.getByRole('button', { name: '修改密码' });

  await current.fill('not-it');
  await next.fill(newPassword);
  await confirm.fill(newPassword);
  await submit.click();
  assert.equal(await fieldError(current), '当前密码不对');

  await current.fill(admin.password);
  await next.fill('short');
  await confirm.fill('short');
  await submit.click();
  assert.equal(await fieldError(next), '新密码至少 8 位 | 至少 8 位');

  await next.fill(newPassword);
  await confirm.fill(`${newPassword}!`);
  await submit.click();
  assert.equal(await fieldError(confirm), '两次输入的密码不一致');

  await confirm.fill(newPassword);
  const changed = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/auth/password');
  await submit.click();
  assert.equal((await changed).status(), 204);
  await page.getByRole('status').getByText('密码已修改。').waitFor();
  assert.equal(await current.inputValue(), '');

  // This browser got a fresh session with the answer.
  await page.reload();
  await signedInAs(page, admin.displayName);

  // The other one is sent to the sign-in page at its next request, and told why.
  await other.getByRole('navigation').getByRole('link', { name: '用户' }).click();
  await other.getByRole('heading', { name: '登录', exact: true }).waitFor();
  await other.getByRole('alert').getByText('密码已修改，请重新登录').waitFor();

  await signOut(page);
  await fillSignIn(page, admin.username, admin.password);
  await page.getByText('用户名或密码不对').waitFor();
  await signIn(page, admin.username, newPassword, admin.displayName);

  assertOnlyExpected(errors, [
    [403, '/api/auth/password'],
    [400, '/api/auth/password'],
    [401, '/api/auth/me'],
    [401, '/api/auth/login'],
  ]);
  assertOnlyExpected(otherErrors, [
    [401, '/api/auth/me'],
    [401, '/api/users'],
  ]);
  await here.close();
  await elsewhere.close();
});
