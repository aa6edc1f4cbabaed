// The administrator's pages that shape the catalogue: the sidebar's navigation, the icons of
// file formats, and where uploaded files are kept.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { apiSignIn, assertOnlyExpected, call, fieldError, openPage, signIn } from './accounts.mjs';
import { withNodeAndBrowser, watchConsole } from './harness.mjs';
import { listShows, main } from './pages.mjs';

const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
const BOOKMARK = '00000000-0000-4000-9000-000000000001';
let cookie = '';

const ready = withNodeAndBrowser({
  async setup(node) {
    const res = await call(node.url, 'POST', '/api/auth/register', { body: admin });
    assert.equal(res.status, 201, JSON.stringify(res.body));
    cookie = await apiSignIn(node.url, admin.username, admin.password);
    for (const [title, tags] of [
      ['Rust 手册', ['编程']],
      ['菜谱网站', ['家庭']],
      ['Go 博客', ['编程']],
    ]) {
      const r = await call(node.url, 'POST', '/api/resources', {
        cookie,
        body: { templateId: BOOKMARK, title, typeData: { url: 'https://example.org/' }, tags },
      });
      assert.equal(r.status, 201, JSON.stringify(r.body));
    }
  },
});

/**
 * Waits until the sidebar's group of this name lists exactly these links, in this order.
 * @param {import('playwright-core').Page} page @param {string} group @param {string[]} links
 */
async function sidebarGroupShows(page, group, links) {
  await page.waitForFunction(
    ([name, want]) => {
      const doc = /** @type {any} */ (globalThis).document;
      const lists = Array.from(doc.querySelectorAll('nav.sidebar ul[aria-labelledby]'));
      const list = lists.find(
        (/** @type {any} */ ul) => doc.getElementById(ul.getAttribute('aria-labelledby'))?.textContent === name,
      );
      const got = list ? Array.from(list.querySelectorAll('a'), (/** @type {any} */ a) => a.textContent) : [];
      return JSON.stringify(got) === JSON.stringify(want);
    },
    [group, links],
  );
}

test('an administrator adds a group and a link; the sidebar follows, and the link lists and creates what it stands for', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, new URL('/admin/navigation', node.url).href);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await page.getByRole('heading', { name: '导航', exact: true }).waitFor();
  const sidebar = page.getByRole('navigation', { name: '主导航' });
  // The seeded groups and links are in the sidebar from the start.
  await sidebar.getByRole('list', { name: 'AI' }).getByRole('link', { name: 'Agent' }).waitFor();

  // Another tab follows without reloading.
  const watcher = await context.newPage();
  const watcherErrors = watchConsole(watcher);
  await watcher.goto(node.url);
  await watcher.getByRole('heading', { name: '首页' }).waitFor();

  const form = main(page).getByRole('form', { name: '添加分组或链接' });
  await form.getByRole('radio', { name: '分组' }).check();
  await form.getByRole('button', { name: '添加' }).click();
  assert.equal(await fieldError(form.getByLabel('名称', { exact: true })), '请填写名称');
  await form.getByLabel('名称', { exact: true }).fill('资料');
  await form.getByRole('button', { name: '添加' }).click();
  await main(page).getByRole('status').getByText('已添加 资料。').waitFor();

  await form.getByRole('radio', { name: '链接' }).check();
  await form.getByLabel('名称', { exact: true }).fill('编程书签');
  await form.getByLabel('只显示这个模板的资源').selectOption({ label: '🔖 书签' });
  await form.getByRole('checkbox', { name: '编程' }).check();
  await form.getByRole('group', { name: '放在这些分组里' }).getByRole('checkbox', { name: '资料' }).check();
  await form.getByRole('group', { name: '放在这些分组里' }).getByRole('checkbox', { name: 'Coding' }).check();
  await form.getByRole('button', { name: '添加' }).click();
  await main(page).getByRole('status').getByText('已添加 编程书签。').waitFor();

  // In both groups, in the other tab too.
  for (const p of [page, watcher]) {
    const side = p.getByRole('navigation', { name: '主导航' });
    await side.getByRole('list', { name: '资料' }).getByRole('link', { name: '编程书签' }).waitFor();
    await side.getByRole('list', { name: 'Coding' }).getByRole('link', { name: '编程书签' }).waitFor();
  }

  // The link's view: its name, the resources it stands for, and new ones of its kind.
  await sidebar.getByRole('list', { name: 'Coding' }).getByRole('link', { name: '编程书签' }).click();
  await page.getByRole('heading', { name: '编程书签' }).waitFor();
  await listShows(page, ['Go 博客', 'Rust 手册']);
  assert.equal(
    await sidebar
      .getByRole('list', { name: 'Coding' })
      .getByRole('link', { name: '编程书签' })
      .getAttribute('aria-current'),
    'page',
  );
  await main(page).getByRole('link', { name: '新建资源' }).click();
  await page.getByRole('heading', { name: '新建书签' }).waitFor();
  assert.deepEqual(await main(page).getByRole('list', { name: '已选标签' }).getByRole('listitem').allInnerTexts(), [
    '编程\n×',
  ]);

  // Reordering inside the AI group, and removing the group keeps the link.
  await page.goto(new URL('/admin/navigation', node.url).href);
  await main(page).getByRole('button', { name: '下移 MCP' }).click();
  await sidebarGroupShows(page, 'AI', ['RAG', 'MCP', 'Skill', 'Agent']);

  await main(page).getByRole('button', { name: '删除 资料' }).click();
  await page.getByRole('dialog', { name: '删除导航项' }).getByRole('button', { name: '删除' }).click();
  await main(page).getByRole('status').getByText('已删除 资料。').waitFor();
  await sidebar.getByRole('list', { name: '资料' }).waitFor({ state: 'detached' });
  await sidebar.getByRole('list', { name: 'Coding' }).getByRole('link', { name: '编程书签' }).waitFor();

  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  assertOnlyExpected(watcherErrors, []);
  await context.close();
});

test('file-format icons: an extension is normalised, a taken one is refused at the field, and one is removed', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, new URL('/admin/file-icons', node.url).href);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await page.getByRole('heading', { name: '文件图标', exact: true }).waitFor();
  const form = main(page).getByRole('form', { name: '添加文件图标' });
  await form.getByLabel('扩展名', { exact: true }).fill(' .PDF ');
  await form.getByLabel('格式名称', { exact: true }).fill('PDF 文档');
  await form.getByLabel('图标资源', { exact: true }).selectOption({ label: 'Rust 手册' });
  await form.getByRole('button', { name: '添加图标' }).click();
  await main(page).getByRole('status').getByText('已添加 .pdf 的图标。').waitFor();
  await main(page).getByRole('rowheader', { name: '.pdf' }).waitFor();

  await form.getByLabel('扩展名', { exact: true }).fill('pdf');
  await form.getByLabel('格式名称', { exact: true }).fill('又一个');
  await form.getByLabel('图标资源', { exact: true }).selectOption({ label: 'Go 博客' });
  await form.getByRole('button', { name: '添加图标' }).click();
  assert.equal(
    await fieldError(form.getByLabel('扩展名', { exact: true })),
    '这个扩展名已经有图标了 | 例如 pdf；开头的点和大小写会被忽略',
  );

  await main(page).getByRole('button', { name: '删除 .pdf 的图标' }).click();
  await page.getByRole('dialog', { name: '删除文件图标' }).getByRole('button', { name: '删除' }).click();
  await main(page).getByRole('status').getByText('已删除 .pdf 的图标。').waitFor();
  await main(page).getByText('还没有文件图标。').waitFor();
  assertOnlyExpected(errors, [
    [401, '/api/auth/me'],
    [409, '/api/file-format-icons'],
  ]);
  await context.close();
});

test('storage shows where files are kept and moves them to an empty folder, refusing one that is not', async () => {
  const { node, browser } = ready();
  const scratch = await mkdtemp(join(tmpdir(), 'tw-e2e-move-'));
  try {
    const full = join(scratch, 'full');
    await mkdir(full);
    await writeFile(join(full, 'x'), 'x');
    const { context, page, errors } = await openPage(browser, new URL('/admin/storage', node.url).href);
    await signIn(page, admin.username, admin.password, admin.displayName);
    await page.getByRole('heading', { name: '存储' }).waitFor();
    const before = (await call(node.url, 'GET', '/api/settings/storage', { cookie })).body;
    await main(page).getByText(before.localPath, { exact: true }).waitFor();

    const path = main(page).getByLabel('新文件夹（绝对路径）');
    await path.fill('relative/dir');
    await main(page).getByRole('button', { name: '移动' }).click();
    assert.equal(await fieldError(path), '需要绝对路径 | 例如 /srv/tarnwick/uploads');
    await path.fill(full);
    await main(page).getByRole('button', { name: '移动' }).click();
    assert.match(await fieldError(path), /^这个位置不能用：storage: unusable destination: .* is not empty/);

    const target = join(scratch, 'new', 'uploads');
    await path.fill(target);
    await main(page).getByRole('button', { name: '移动' }).click();
    await main(page).getByRole('status').getByText(`已移动到 ${target}。`).waitFor();
    await main(page).getByText(target, { exact: true }).waitFor();
    assert.equal((await call(node.url, 'GET', '/api/settings/storage', { cookie })).body.localPath, target);
    assertOnlyExpected(errors, [
      [401, '/api/auth/me'],
      [400, '/api/settings/storage/move'],
    ]);
    await context.close();
  } finally {
    await rm(scratch, { recursive: true, force: true });
  }
});
