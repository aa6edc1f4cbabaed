// Finding and keeping: the search page and the quick switcher, favourites and recently opened,
// and the trash with its restore, purge and emptying.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { apiSignIn, assertOnlyExpected, call, openPage, signIn } from './accounts.mjs';
import { withNodeAndBrowser } from './harness.mjs';
import { main } from './pages.mjs';

const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
const BOOKMARK = '00000000-0000-4000-9000-000000000001';
const NOTE = '00000000-0000-4000-9000-000000000004';
let cookie = '';
/** @type {Record<string, string>} */
const ids = {};

const ready = withNodeAndBrowser({
  async setup(node) {
    const res = await call(node.url, 'POST', '/api/auth/register', { body: admin });
    assert.equal(res.status, 201, JSON.stringify(res.body));
    cookie = await apiSignIn(node.url, admin.username, admin.password);
    /** @type {Array<[string, string, string, Record<string, unknown>, string[]]>} */
    const made = [
      [
        'manual',
        BOOKMARK,
        'Debian 参考手册',
        { url: 'https://www.debian.org/doc/', notes: '系统管理员的日常参考资料' },
        ['阅读'],
      ],
      ['weekly', NOTE, '周报', { content: '本周读完了参考手册的网络一章' }, ['工作']],
      ['recipe', NOTE, '红烧肉', { content: '五花肉 500 克' }, ['家庭']],
    ];
    for (const [key, templateId, title, typeData, tags] of made) {
      const r = await call(node.url, 'POST', '/api/resources', { cookie, body: { templateId, title, typeData, tags } });
      assert.equal(r.status, 201, JSON.stringify(r.body));
      ids[key] = r.body.id;
    }
  },
});

const CONTROL = 2;

/**
 * Presses the keys one after the other without waiting for the page to handle each, as a quick
 * typist does: all of them are queued in the browser before the first one is handled.
 * @param {import('playwright-core').Page} page
 * @param {Array<{ key: string, code: string, windowsVirtualKeyCode: number, modifiers?: number }>} keys
 */
async function pressAtOnce(page, keys) {
  const cdp = await page.context().newCDPSession(page);
  await Promise.all(
    keys.flatMap((k) => [
      cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...k }),
      cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...k }),
    ]),
  );
  await cdp.detach();
}

/** @param {import('playwright-core').Page} page @param {string[]} titles */
async function hitsAre(page, titles) {
  const hits = main(page).locator('.search-hits .resource-title');
  await page.waitForFunction(
    (want) =>
      JSON.stringify(
        Array.from(
          /** @type {any} */ (globalThis).document.querySelectorAll('main .search-hits .resource-title'),
          (/** @type {any} */ el) => el.textContent,
        ),
      ) === JSON.stringify(want),
    titles,
  );
  return hits;
}

test('search finds a Chinese substring, says where and marks it; the quick switcher opens pages and resources', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);

  // From the header's box: the title hit ranks above the one in a field.
  await page.getByRole('search', { name: '搜索资源' }).getByRole('searchbox').fill('参考');
  await page.getByRole('search', { name: '搜索资源' }).getByRole('searchbox').press('Enter');
  await page.getByRole('heading', { name: '“参考”的搜索结果' }).waitFor();
  await hitsAre(page, ['Debian 参考手册', '周报']);
  const hits = main(page).locator('.search-hits > li');
  assert.deepEqual(await hits.nth(0).locator('mark').allInnerTexts(), ['参考']);
  await hits.nth(0).getByText('匹配于：标题').waitFor();
  await hits.nth(1).getByText('匹配于：正文').waitFor();
  assert.equal(await hits.nth(1).locator('.snippet').innerText(), '本周读完了参考手册的网络一章');
  assert.deepEqual(await hits.nth(1).locator('.snippet mark').allInnerTexts(), ['参考']);

  // Again on the page itself: a tag.
  const box = main(page).getByRole('search').getByRole('searchbox');
  await box.fill('家庭');
  await box.press('Enter');
  await page.getByRole('heading', { name: '“家庭”的搜索结果' }).waitFor();
  await hitsAre(page, ['红烧肉']);
  await main(page).getByText('匹配于：标签').waitFor();
  await box.fill('没有这个词');
  await box.press('Enter');
  await main(page).getByText('没有找到。').waitFor();

  // Opening a resource puts it among the recently opened, which the switcher offers.
  await page.goto(new URL(`/resources/${ids.weekly}`, node.url).href);
  await page.getByRole('heading', { name: '周报' }).waitFor();
  await main(page).getByRole('button', { name: '收藏' }).click();
  await main(page).getByRole('button', { name: '收藏', pressed: true }).waitFor();

  await page.keyboard.press('Control+k');
  const dialog = page.getByRole('dialog', { name: '快速切换' });
  const input = dialog.getByRole('combobox', { name: '查找页面或资源' });
  await input.waitFor();
  assert.equal(await input.evaluate((el) => el === el.ownerDocument.activeElement), true);
  await dialog.getByRole('option', { name: '周报 （收藏）' }).waitFor();
  await dialog.getByRole('option', { name: '周报 （最近打开）' }).waitFor();
  // Pages by a keyword in another language; Enter opens the first.
  await input.fill('trash');
  await dialog.getByRole('option', { name: '搜索“trash” （搜索）' }).waitFor();
  assert.equal(await dialog.getByRole('option').count(), 2);
  await dialog.getByRole('option', { name: '回收站 （页面）', selected: true }).waitFor();
  await input.press('Enter');
  await page.getByRole('heading', { name: '回收站' }).waitFor();
  await dialog.waitFor({ state: 'hidden' });
  // The arrow keys move through the choices; Escape closes without going anywhere.
  await page.keyboard.press('Control+k');
  await input.fill('周报');
  await input.press('ArrowDown');
  await dialog.getByRole('option', { name: '周报 （最近打开）', selected: true }).waitFor();
  await input.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  // Ctrl+K at once after Escape, before the page hears that the dialog closed, opens it again,
  // and it stays open.
  await page.keyboard.press('Control+k');
  await input.waitFor();
  await pressAtOnce(page, [
    { key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 },
    { key: 'k', code: 'KeyK', windowsVirtualKeyCode: 75, modifiers: CONTROL },
  ]);
  await input.fill('周报');
  await input.press('Enter');
  await page.getByRole('heading', { name: '周报' }).waitFor();

  // Favourites and recently opened: their pages and the home page.
  await page.getByRole('navigation').getByRole('link', { name: '收藏' }).click();
  await page.getByRole('heading', { name: '收藏' }).waitFor();
  await main(page).getByRole('link', { name: '周报' }).waitFor();
  await main(page).getByRole('button', { name: '取消收藏 周报' }).click();
  await main(page).getByText('还没有收藏。', { exact: false }).waitFor();
  await page.getByRole('navigation').getByRole('link', { name: '首页' }).click();
  await page.getByRole('region', { name: '最近打开' }).getByRole('link', { name: '周报' }).waitFor();

  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});

test('the trash restores, purges and empties, with the date each item goes for good', async () => {
  const { node, browser } = ready();
  for (const key of ['manual', 'weekly', 'recipe']) {
    assert.equal((await call(node.url, 'DELETE', `/api/resources/${ids[key]}`, { cookie })).status, 204);
  }
  const { context, page, errors } = await openPage(browser, new URL('/trash', node.url).href);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await page.getByRole('heading', { name: '回收站' }).waitFor();
  await main(page).getByText('移到回收站的资源会保留 30 天，之后被永久删除。').waitFor();
  const row = (/** @type {string} */ title) =>
    main(page)
      .getByRole('row')
      .filter({ has: page.getByRole('rowheader', { name: title }) });
  await row('周报').waitFor();
  // Deleted now, so gone for good thirty days on.
  const purgeAt = await row('周报').locator('td[data-label="永久删除于"] time').getAttribute('datetime');
  const days = (Date.parse(purgeAt ?? '') - Date.now()) / 86_400_000;
  assert.ok(days > 29.9 && days <= 30, `purge in ${days} days`);

  await main(page).getByRole('button', { name: '恢复 周报' }).click();
  await main(page).getByRole('status').getByText('已恢复“周报”。').waitFor();
  await row('周报').waitFor({ state: 'detached' });
  assert.equal((await call(node.url, 'GET', `/api/resources/${ids.weekly}`, { cookie })).status, 200);

  await main(page).getByRole('button', { name: '永久删除 红烧肉' }).click();
  const dialog = page.getByRole('dialog', { name: '永久删除' });
  await dialog.getByText('确定永久删除“红烧肉”吗？', { exact: false }).waitFor();
  await dialog.getByRole('button', { name: '永久删除' }).click();
  await main(page).getByRole('status').getByText('已永久删除“红烧肉”。').waitFor();
  await row('红烧肉').waitFor({ state: 'detached' });

  await main(page).getByRole('button', { name: '清空回收站' }).click();
  const emptying = page.getByRole('dialog', { name: '清空回收站' });
  await emptying.getByText('确定永久删除回收站中的 1 个资源吗？此操作无法撤销。').waitFor();
  await emptying.getByRole('button', { name: '清空回收站' }).click();
  await main(page).getByRole('status').getByText('已永久删除 1 个资源。').waitFor();
  await main(page).getByText('回收站是空的。').waitFor();
  assert.deepEqual((await call(node.url, 'GET', '/api/trash', { cookie })).body.items, []);

  // The restored one is back where it was, with no earlier versions and so no section for them.
  const versionsAsked = page.waitForResponse((r) => r.url().endsWith(`/resources/${ids.weekly}/earlier-versions`));
  await page.goto(new URL(`/resources/${ids.weekly}`, node.url).href);
  await page.getByRole('heading', { name: '周报', exact: true }).waitFor();
  assert.equal((await versionsAsked).status(), 200);
  await page.waitForLoadState('networkidle');
  assert.equal(await page.getByRole('region', { name: '早先版本' }).count(), 0);
  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});
