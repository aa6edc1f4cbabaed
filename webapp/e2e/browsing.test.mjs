// The pages as a person moves through them: the header on a phone, a notice after saving that
// shows once, the earlier-versions section only where there are some, and list filters that
// apply while typing and live in the address.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { apiCreateResource, apiRegister, openPage, signIn } from './accounts.mjs';
import { withNodeAndBrowser } from './harness.mjs';
import { listShows, main, startNew, submitAndWaitForPage } from './pages.mjs';

// A five-character name: the longest the phone's header used to fit in two rows.
const admin = { username: 'root', displayName: '王小明同学', password: 'admin-password' };
const BOOKMARK = '00000000-0000-4000-9000-000000000001';
/** @type {Record<string, string>} */
const ids = {};

const ready = withNodeAndBrowser({
  async setup(node) {
    const cookie = await apiRegister(node.url, admin);
    for (const [key, title] of [
      ['weekly', '周报'],
      ['layout', '键位表'],
      ['notes', '键盘笔记'],
    ]) {
      ids[key] = await apiCreateResource(node.url, cookie, {
        templateId: BOOKMARK,
        title,
        typeData: { url: `https://example.org/${key}` },
      });
    }
  },
});

/** @param {import('playwright-core').Page} page */
const versionsSection = (page) => page.getByRole('region', { name: '早先版本' });

test('on a phone the header is one row: menu, brand, search and the account', async () => {
  const { node, browser } = ready();
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  await page.goto(new URL('/resources', node.url).href);
  await signIn(page, admin.username, admin.password, admin.displayName);
  const header = page.locator('header.topbar');
  const parts = [
    page.getByRole('button', { name: '菜单' }),
    header.getByRole('link', { name: 'Tarnwick' }),
    header.getByRole('link', { name: '搜索资源' }),
    page.getByTestId('user-name'),
    header.getByRole('button', { name: '退出登录' }),
  ];
  const boxes = await Promise.all(parts.map(async (p) => (await p.boundingBox()) ?? assert.fail('not shown')));
  const middles = boxes.map((b) => b.y + b.height / 2);
  assert.ok(Math.max(...middles) - Math.min(...middles) < 4, `not one row: ${JSON.stringify(boxes)}`);
  const headerBox = (await header.boundingBox()) ?? assert.fail('no header');
  assert.ok(headerBox.height < 2 * Math.max(...boxes.map((b) => b.height)), `header ${headerBox.height} px high`);
  assert.ok((await page.locator('html').evaluate((el) => el.scrollWidth)) <= 390);

  // The search box moved to the search page, a tap away.
  await parts[2].click();
  await main(page).getByRole('search').getByRole('searchbox').waitFor();
  await context.close();
});

test('the created notice shows once and is gone after a reload', async () => {
  const { node, browser } = ready();
  const { context, page } = await openPage(browser, node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await startNew(page, '书签');
  await main(page).getByLabel('标题', { exact: true }).fill('Debian 手册');
  await main(page).getByLabel('网址', { exact: true }).fill('https://www.debian.org/doc/');
  await submitAndWaitForPage(page, '创建资源', 'Debian 手册');
  const notice = main(page).getByRole('status').getByText('已创建。');
  await notice.waitFor();

  await page.reload();
  await page.getByRole('heading', { name: 'Debian 手册', exact: true }).waitFor();
  await page.waitForLoadState('networkidle');
  assert.equal(await notice.count(), 0);
  // Nor does it come back on going away and back to it.
  await page.goBack();
  await page.getByRole('heading', { name: '新建书签', exact: true }).waitFor();
  await page.goForward();
  await page.getByRole('heading', { name: 'Debian 手册', exact: true }).waitFor();
  await page.waitForLoadState('networkidle');
  assert.equal(await notice.count(), 0);
  await context.close();
});

test('the earlier-versions section shows only where there are some', async () => {
  const { node, browser } = ready();
  const { context, page } = await openPage(browser, new URL(`/resources/${ids.weekly}`, node.url).href);
  const versionsAsked = page.waitForResponse((r) => r.url().endsWith(`/resources/${ids.weekly}/earlier-versions`));
  await signIn(page, admin.username, admin.password, admin.displayName);
  await page.getByRole('heading', { name: '周报', exact: true }).waitFor();
  assert.equal((await versionsAsked).status(), 200);
  await page.waitForLoadState('networkidle');
  assert.equal(await versionsSection(page).count(), 0);

  // A copy that lost a sync conflict is an earlier version: now the section is there.
  execFileSync('sqlite3', [
    join(node.dataDir, 'node.db'),
    'PRAGMA busy_timeout = 5000; INSERT INTO resource_conflict_versions ' +
      '(id, resource_id, side, from_device, title, type_data, tags, version_vector, archived_at) ' +
      `SELECT '00000000-0000-4000-8000-0000000000e1', id, 'remote', 'laptop', '上周的周报', '{}', '[]', '{"peer":1}', ` +
      `updated_at FROM resources WHERE id = '${ids.weekly}';`,
  ]);
  await page.reload();
  await versionsSection(page).getByText('上周的周报').waitFor();
  await context.close();
});

test('typing in the filter narrows the list without Enter, and the address keeps it', async () => {
  const { node, browser } = ready();
  const { context, page } = await openPage(browser, new URL('/resources', node.url).href);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await main(page).getByRole('link', { name: '周报' }).waitFor();
  const all = await main(page).locator('.resource-title').allInnerTexts();
  assert.ok(all.length > 2, `${all}`);
  const text = main(page).getByRole('search').getByLabel('搜索', { exact: true });
  const entries = () => page.evaluate(() => /** @type {any} */ (globalThis).history.length);
  const before = await entries();

  await text.pressSequentially('键');
  await listShows(page, ['键盘笔记', '键位表']);
  assert.equal(new URL(page.url()).searchParams.get('q'), '键');
  await text.pressSequentially('盘');
  await listShows(page, ['键盘笔记']);
  assert.equal(new URL(page.url()).searchParams.get('q'), '键盘');
  // One entry for the whole typing, not one a pause.
  assert.equal(await entries(), before + 1);
  assert.equal(await text.inputValue(), '键盘');

  // A choice in the form is a step of its own.
  await main(page).getByLabel('模板', { exact: true }).selectOption({ label: '📝 Markdown' });
  await listShows(page, []);
  assert.equal(await entries(), before + 2);

  await page.goBack();
  await listShows(page, ['键盘笔记']);
  assert.equal(await main(page).getByLabel('模板', { exact: true }).inputValue(), '');
  await page.goBack();
  await listShows(page, all);
  assert.equal(await text.inputValue(), '');
  await page.goForward();
  await listShows(page, ['键盘笔记']);
  assert.equal(await text.inputValue(), '键盘');

  await page.reload();
  await listShows(page, ['键盘笔记']);
  assert.equal(await text.inputValue(), '键盘');
  await context.close();
});
