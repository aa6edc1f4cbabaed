// The home page: a search box to type into at once, the latest changes, the person's favourites
// and recently opened, and counts per template that open the filtered list.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { apiCreateResource, apiRegister, assertOnlyExpected, call, openPage, signIn } from './accounts.mjs';
import { withNodeAndBrowser } from './harness.mjs';
import { listShows, main } from './pages.mjs';

const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
const carol = { username: 'carol', displayName: 'Carol', password: 'carol-password', role: 'user' };
const BOOKMARK = '00000000-0000-4000-9000-000000000001';
const NOTE = '00000000-0000-4000-9000-000000000004';
let cookie = '';
/** @type {Record<string, string>} */
const ids = {};

const ready = withNodeAndBrowser({
  async setup(node) {
    cookie = await apiRegister(node.url, admin);
    const make = (/** @type {object} */ body) => apiCreateResource(node.url, cookie, body);
    ids.manual = await make({
      templateId: BOOKMARK,
      title: 'Debian 参考手册',
      typeData: { url: 'https://www.debian.org/doc/' },
    });
    ids.weekly = await make({ templateId: NOTE, title: '周报', typeData: { content: '本周' } });
    ids.wiki = await make({ templateId: BOOKMARK, title: '维基百科', typeData: { url: 'https://zh.wikipedia.org/' } });
    // The oldest, changed last: it heads the latest changes.
    const changed = await call(node.url, 'PATCH', `/api/resources/${ids.manual}`, {
      cookie,
      body: {
        title: 'Debian 参考手册',
        description: '第二版',
        visibility: 'private',
        tags: [],
        typeData: { url: 'https://www.debian.org/doc/' },
      },
    });
    assert.equal(changed.status, 200, JSON.stringify(changed.body));
    assert.equal((await call(node.url, 'PUT', `/api/resources/${ids.weekly}/favorite`, { cookie })).status, 200);
    // Reading a resource puts it among the recently opened.
    assert.equal((await call(node.url, 'GET', `/api/resources/${ids.wiki}`, { cookie })).status, 200);
    const made = await call(node.url, 'POST', '/api/users', { body: carol, cookie });
    assert.equal(made.status, 201, JSON.stringify(made.body));
  },
});

/** @param {import('playwright-core').Page} page */
const searchBoxFocused = (page) =>
  page.waitForFunction(() => /** @type {any} */ (globalThis).document.activeElement?.id === 'home-search');

/** @param {import('playwright-core').Page} page @param {string} name */
const linksIn = (page, name) =>
  main(page).getByRole('region', { name }).getByRole('listitem').getByRole('link').allTextContents();

test('home shows the latest changes, favourites and counts, and leads on to search and the filtered list', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await page.getByRole('heading', { name: '首页', level: 1 }).waitFor();
  await searchBoxFocused(page);

  const counts = main(page).getByRole('region', { name: '各模板的资源' });
  await counts.getByRole('link', { name: '书签 2 条' }).waitFor();
  await counts.getByRole('link', { name: 'Markdown 1 条' }).waitFor();
  assert.deepEqual(await linksIn(page, '最近更新'), ['Debian 参考手册', '维基百科', '周报']);
  assert.deepEqual(await linksIn(page, '收藏'), ['周报']);
  assert.deepEqual(await linksIn(page, '最近打开'), ['维基百科']);

  // Typing at once searches.
  await page.keyboard.type('参考');
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: '“参考”的搜索结果' }).waitFor();
  await main(page).getByRole('link', { name: 'Debian 参考手册' }).waitFor();

  // Coming back by the sidebar focuses the box again; a count opens its template's list.
  await page.getByRole('navigation').getByRole('link', { name: '首页' }).click();
  await page.getByRole('heading', { name: '首页', level: 1 }).waitFor();
  await searchBoxFocused(page);
  await counts.getByRole('link', { name: '书签 2 条' }).click();
  await page.getByRole('heading', { name: '全部资源' }).waitFor();
  await listShows(page, ['Debian 参考手册', '维基百科']);
  assert.equal(new URL(page.url()).searchParams.get('template'), BOOKMARK);
  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});

test('a person with nothing yet is told what to do first', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);
  await signIn(page, carol.username, carol.password, carol.displayName);
  const home = main(page);
  await home.getByRole('region', { name: '收藏' }).getByText('还没有收藏。在资源页面点“收藏”即可加入。').waitFor();
  await home.getByRole('region', { name: '最近打开' }).getByText('还没有打开过资源。').waitFor();
  await home.getByRole('region', { name: '各模板的资源' }).getByRole('link', { name: '书签 0 条' }).waitFor();
  await home.getByRole('region', { name: '最近更新' }).getByRole('link', { name: '新建第一个资源' }).click();
  await page.getByRole('heading', { name: '新建资源' }).waitFor();
  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});
