// Account steps shared by the browser tests: the forms as a person fills them, and direct API
// calls for the setup a test is not about.
import assert from 'node:assert/strict';
import { allowHttpNotes, unexpectedEntries, watchConsole } from './harness.mjs';

/**
 * A fresh browser profile (no cookies) with one page open at `url` and watched for console errors.
 * @param {import('playwright-core').Browser} browser
 * @param {string} url
 */
export async function openPage(browser, url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = watchConsole(page);
  await page.goto(url);
  return { context, page, errors };
}

/**
 * Fills and sends the first-run registration.
 * @param {import('playwright-core').Page} page  showing the sign-in or registration page
 * @param {{ username: string, displayName: string, password: string }} account
 */
export async function register(page, account) {
  // A node without accounts opens on the form; otherwise it is one click away.
  const form = page.getByRole('heading', { name: '创建管理员账号' });
  await form.or(page.getByRole('heading', { name: '登录', exact: true })).waitFor();
  if (!(await form.isVisible())) await page.getByRole('button', { name: '首次使用？创建管理员账号' }).click();
  await form.waitFor();
  await page.getByLabel('用户名', { exact: true }).fill(account.username);
  await page.getByLabel('显示名称', { exact: true }).fill(account.displayName);
  await page.getByLabel('密码', { exact: true }).fill(account.password);
  await page.getByLabel('确认密码', { exact: true }).fill(account.password);
  await page.getByRole('button', { name: '创建账号并登录' }).click();
}

/**
 * Fills and sends the sign-in form.
 * @param {import('playwright-core').Page} page
 * @param {string} username
 * @param {string} password
 */
export async function fillSignIn(page, username, password) {
  await page.getByLabel('用户名', { exact: true }).fill(username);
  await page.getByLabel('密码', { exact: true }).fill(password);
  await page.getByRole('button', { name: '登录', exact: true }).click();
}

/**
 * Signs in through the form and waits for the app shell to name the account.
 * @param {import('playwright-core').Page} page
 * @param {string} username
 * @param {string} password
 * @param {string} displayName
 */
export async function signIn(page, username, password, displayName) {
  await fillSignIn(page, username, password);
  await signedInAs(page, displayName);
}

/** @param {import('playwright-core').Page} page @param {string} displayName */
export async function signedInAs(page, displayName) {
  await page.getByTestId('user-name').filter({ hasText: displayName }).waitFor();
}

/** @param {import('playwright-core').Page} page */
export async function signOut(page) {
  const done = page.waitForResponse(
    (res) => new URL(res.url()).pathname === '/api/auth/logout' && res.request().method() === 'POST',
  );
  await page.getByRole('button', { name: '退出登录' }).click();
  assert.equal((await done).status(), 204);
  await page.getByRole('heading', { name: '登录', exact: true }).waitFor();
}

/**
 * Waits until a form field is marked invalid and answers the texts that describe it (its error
 * and its hint), as a screen reader would read them after its name.
 * @param {import('playwright-core').Locator} field
 */
export async function fieldError(field) {
  await field.and(field.page().locator('[aria-invalid="true"]')).waitFor();
  return field.evaluate((el) =>
    (el.getAttribute('aria-describedby') ?? '')
      .split(' ')
      .map((/** @type {string} */ id) => el.ownerDocument.getElementById(id)?.textContent ?? '')
      .join(' | '),
  );
}

/**
 * A JSON call to the node as a script makes it (no Origin, with X-Requested-With).
 * @param {string} base  the node's URL
 * @param {string} method
 * @param {string} path
 * @param {{ body?: unknown, cookie?: string }} [options]
 */
export async function call(base, method, path, options = {}) {
  /** @type {Record<string, string>} */
  const headers = { 'X-Requested-With': 'e2e' };
  if (options.body !== undefined) headers['Content-Type'] = 'application/json';
  if (options.cookie) headers.Cookie = options.cookie;
  const res = await fetch(new URL(path, base), {
    method,
    headers,
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
  });
  const text = await res.text();
  return { status: res.status, headers: res.headers, body: text ? JSON.parse(text) : undefined };
}

/**
 * Signs in through the API and answers the Cookie header value of the session.
 * @param {string} base @param {string} username @param {string} password
 */
export async function apiSignIn(base, username, password) {
  const res = await call(base, 'POST', '/api/auth/login', { body: { username, password } });
  assert.equal(res.status, 200, `sign in ${username}: ${JSON.stringify(res.body)}`);
  const set = res.headers.get('set-cookie') ?? '';
  const m = /auth_token=([^;]+)/.exec(set);
  assert.ok(m, `no session cookie in ${set}`);
  return `auth_token=${m[1]}`;
}

/**
 * Registers the first administrator through the API and answers its session's Cookie header.
 * @param {string} base @param {{ username: string, displayName: string, password: string }} account
 */
export async function apiRegister(base, account) {
  const res = await call(base, 'POST', '/api/auth/register', { body: account });
  assert.equal(res.status, 201, JSON.stringify(res.body));
  return apiSignIn(base, account.username, account.password);
}

/**
 * Files a resource through the API and answers its id.
 * @param {string} base @param {string} cookie @param {object} body
 */
export async function apiCreateResource(base, cookie, body) {
  const res = await call(base, 'POST', '/api/resources', { cookie, body });
  assert.equal(res.status, 201, JSON.stringify(res.body));
  return res.body.id;
}

/**
 * Asserts that the console holds nothing but Chromium's notes about the answers listed, and
 * allows those notes until the test ends (the harness checks again then).
 * @param {import('./harness.mjs').ConsoleEntry[]} errors
 * @param {import('./harness.mjs').HttpNote[]} expected  each answer the page handles
 */
export function assertOnlyExpected(errors, expected) {
  allowHttpNotes(errors, expected);
  assert.deepEqual(unexpectedEntries(errors, expected), []);
}
