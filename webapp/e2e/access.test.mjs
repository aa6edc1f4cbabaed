// The app without a mouse, on a phone's screen, and under an accessibility checker.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import AxeBuilder from '@axe-core/playwright';
import { apiCreateResource, apiRegister, call, signIn, signedInAs } from './accounts.mjs';
import { allowHttpNotes, watchConsole, withNodeAndBrowser } from './harness.mjs';
import { detailValue, listShows, main } from './pages.mjs';

const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
const BOOKMARK = '00000000-0000-4000-9000-000000000001';
const NOTE = '00000000-0000-4000-9000-000000000004';
/** @type {Record<string, string>} */
const ids = {};

const ready = withNodeAndBrowser({
  async setup(node) {
    const cookie = await apiRegister(node.url, admin);
    const make = (/** @type {object} */ body) => apiCreateResource(node.url, cookie, body);
    ids.bookmark = await make({
      templateId: BOOKMARK,
      title: '键盘笔记',
      typeData: { url: 'https://www.debian.org/', notes: '旧的备注' },
      tags: ['工作'],
    });
    ids.note = await make({
      templateId: NOTE,
      title: '代码示例',
      typeData: { content: ['```', 'x'.repeat(300), '```'].join('\n') },
      tags: ['阅读'],
    });
    await call(node.url, 'PUT', `/api/resources/${ids.bookmark}/favorite`, { cookie });
  },
});

/** @param {import('playwright-core').Locator} target */
const isFocused = (target) => target.evaluate((el) => el === el.ownerDocument.activeElement);

/**
 * Presses Tab (or Shift+Tab) until `target` has the focus, and checks that a focus ring shows.
 * @param {import('playwright-core').Page} page @param {import('playwright-core').Locator} target
 */
async function tabTo(page, target, { back = false } = {}) {
  await target.waitFor();
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    if (await isFocused(target)) {
      const ring = await target.evaluate((el) => {
        const s = /** @type {any} */ (el.ownerDocument.defaultView).getComputedStyle(el);
        return s.boxShadow !== 'none' || (s.outlineStyle !== 'none' && s.outlineWidth !== '0px');
      });
      assert.ok(ring, `no focus ring on ${target}`);
      return;
    }
  }
  assert.fail(`the keyboard did not reach ${target}`);
}

test('signing in, finding a resource, editing and saving it without the mouse', async () => {
  const { node, browser } = ready();
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(node.url);
  await page.getByRole('heading', { name: '登录', exact: true }).waitFor();

  await tabTo(page, page.getByLabel('用户名', { exact: true }));
  await page.keyboard.type(admin.username);
  await tabTo(page, page.getByLabel('密码', { exact: true }));
  await page.keyboard.type(admin.password);
  await page.keyboard.press('Enter');
  await signedInAs(page, admin.displayName);

  // The quick switcher finds the favourite by its title and opens it.
  await page.keyboard.press('Control+k');
  const switcher = page.getByRole('dialog', { name: '快速切换' });
  assert.ok(await isFocused(switcher.getByRole('combobox')));
  await page.keyboard.type('键盘');
  await switcher.getByRole('option', { name: /键盘笔记/, selected: true }).waitFor();
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: '键盘笔记', exact: true }).waitFor();
  await switcher.waitFor({ state: 'hidden' });

  // A question keeps the focus inside it, offers the safe answer first and gives the focus back.
  const toTrash = main(page).getByRole('button', { name: '移到回收站' });
  await tabTo(page, toTrash);
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog');
  assert.ok(await isFocused(dialog.getByRole('button', { name: '取消' })));
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    const inside = await dialog.evaluate((d) => {
      const active = d.ownerDocument.activeElement;
      return active === d.ownerDocument.body || d.contains(active);
    });
    assert.ok(inside, 'the focus left the dialog');
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.ok(await isFocused(toTrash));

  await tabTo(page, main(page).getByRole('link', { name: '编辑', exact: true }), { back: true });
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: '编辑：键盘笔记', exact: true }).waitFor();
  await tabTo(page, main(page).getByLabel('备注', { exact: true }));
  await page.keyboard.press('Control+a');
  await page.keyboard.type('新的备注');
  await tabTo(page, main(page).getByRole('button', { name: '保存资源' }));
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: '键盘笔记', exact: true }).waitFor();
  await main(page).getByRole('status').getByText('已保存。').waitFor();
  assert.equal(await detailValue(page, '备注').innerText(), '新的备注');
  await context.close();
});

test('on a phone the list shows its resources first and the filters behind a button', async () => {
  const { node, browser } = ready();
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  await page.goto(new URL('/resources', node.url).href);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await page.getByRole('heading', { name: '全部资源', exact: true }).waitFor();
  for (const title of ['键盘笔记', '代码示例']) await main(page).getByRole('link', { name: title }).waitFor();

  const toggle = main(page).getByRole('button', { name: '筛选', exact: true });
  const form = main(page).getByRole('search', { name: '筛选' });
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  assert.equal(await form.count(), 0);
  assert.equal(await page.locator(`#${await toggle.getAttribute('aria-controls')}`).isHidden(), true);

  await toggle.click();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  await form.getByLabel('搜索', { exact: true }).fill('键盘');
  await form.getByLabel('搜索', { exact: true }).press('Enter');
  await listShows(page, ['键盘笔记']);
  // Applied, the form folds again and the button says that a filter is on.
  const active = main(page).getByRole('button', { name: '筛选（1 项）' });
  await active.waitFor();
  assert.equal(await active.getAttribute('aria-expanded'), 'false');
  assert.ok(await isFocused(active));

  // The menu opens from the keyboard and Escape closes it again.
  const menu = page.getByRole('button', { name: '菜单' });
  await tabTo(page, menu, { back: true });
  await page.keyboard.press('Enter');
  const nav = page.getByRole('navigation', { name: '主导航' });
  await tabTo(page, nav.getByRole('link', { name: '回收站' }));
  await page.keyboard.press('Escape');
  await nav.waitFor({ state: 'hidden' });
  assert.ok(await isFocused(menu));
  assert.equal(await menu.getAttribute('aria-expanded'), 'false');

  // Nothing is wider than the screen on the pages a phone shows most.
  for (const path of ['/resources', `/resources/${ids.note}`, `/resources/${ids.bookmark}/edit`, '/trash', '/tags']) {
    await page.goto(new URL(path, node.url).href);
    await main(page).getByRole('heading', { level: 1 }).waitFor();
    await page.waitForLoadState('networkidle');
    const wide = await page.locator('html').evaluate((el) => el.scrollWidth);
    assert.ok(wide <= 390, `${path} is ${wide} px wide`);
  }
  await context.close();
});

// Both themes: the dark one follows the system's setting, so the browser's is emulated.
for (const colorScheme of /** @type {const} */ (['light', 'dark'])) {
  test(`the main pages have no serious accessibility faults in the ${colorScheme} theme`, async () => {
    const { node, browser } = ready();
    const context = await browser.newContext({ colorScheme });
    const page = await context.newPage();
    // The passwords page asks for the key bundle, which nobody has stored yet.
    allowHttpNotes(watchConsole(page), [[404, '/api/vault-keys']]);
    /** @param {string} where */
    const check = async (where) => {
      await page.waitForLoadState('networkidle');
      const { violations } = await new AxeBuilder({ page }).analyze();
      const serious = violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => ({ where, rule: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }));
      assert.deepEqual(serious, []);
    };
    await page.goto(node.url);
    await page.getByRole('heading', { name: '登录', exact: true }).waitFor();
    await check('sign-in');
    await signIn(page, admin.username, admin.password, admin.displayName);
    const pages = [
      ['/', '首页'],
      ['/resources', '全部资源'],
      [`/resources/${ids.bookmark}`, '键盘笔记'],
      [`/resources/${ids.note}`, '代码示例'],
      [`/resources/${ids.bookmark}/edit`, '编辑：键盘笔记'],
      [`/resources/new/${NOTE}`, '新建Markdown'],
      ['/search?q=%E9%94%AE', '搜索'],
      ['/trash', '回收站'],
      ['/tags', '标签'],
      ['/admin/templates', '模板'],
      ['/admin/navigation', '导航'],
      ['/admin/file-icons', '文件图标'],
      ['/admin/users', '用户'],
      ['/admin/storage', '存储'],
      ['/settings/modules', '模块管理'],
      ['/settings/api-keys', 'API 密钥'],
      ['/modules/docs', '文档'],
      ['/passwords', '密码与密钥'],
    ];
    for (const [path, heading] of pages) {
      await page.goto(new URL(path, node.url).href);
      await page.getByRole('heading', { name: heading, exact: true }).first().waitFor();
      await check(path);
    }
    await page.keyboard.press('Control+k');
    await page.getByRole('dialog', { name: '快速切换' }).getByRole('combobox').fill('键');
    await check('quick switcher');
    await context.close();
  });
}
