// The pages as a person moves through them: the header on a phone.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { apiRegister, signIn } from './accounts.mjs';
import { withNodeAndBrowser } from './harness.mjs';
import { main } from './pages.mjs';

// A five-character name: the longest the phone's header used to fit in two rows.
const admin = { username: 'root', displayName: '王小明同学', password: 'admin-password' };

const ready = withNodeAndBrowser({
  setup: async (node) => void (await apiRegister(node.url, admin)),
});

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
