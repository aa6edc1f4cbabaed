// Choosing the modules one is shown, uploading, exporting and removing a module file, and the
// API keys a script uses.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { apiCreateResource, apiSignIn, assertOnlyExpected, call, fieldError, signIn } from './accounts.mjs';
import { watchConsole, withNodeAndBrowser } from './harness.mjs';
import { main } from './pages.mjs';

const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
let cookie = '';

const ready = withNodeAndBrowser({
  async setup(node) {
    const res = await call(node.url, 'POST', '/api/auth/register', { body: admin });
    assert.equal(res.status, 201, JSON.stringify(res.body));
    cookie = await apiSignIn(node.url, admin.username, admin.password);
  },
});

const recipes = {
  format: 1,
  id: 'recipes',
  name: '食谱',
  icon: '🍲',
  version: '1.0',
  templates: [
    {
      key: 'dish',
      name: '菜谱',
      fields: [
        { key: 'steps', label: '做法', type: 'markdown', required: true },
        { key: 'cuisine', label: '菜系', type: 'select', options: ['川菜', '粤菜'] },
      ],
    },
  ],
};

/** @param {object} manifest */
const moduleFile = (manifest) => ({
  name: 'recipes.module.json',
  mimeType: 'application/json',
  buffer: Buffer.from(JSON.stringify(manifest)),
});

/** @param {import('playwright-core').Page} page */
const sidebar = (page) => page.getByRole('navigation', { name: '主导航' });

/**
 * The new-resource page's template choices.
 * @param {import('playwright-core').Page} page
 */
async function templateChoices(page) {
  await sidebar(page).getByRole('link', { name: '新建资源' }).click();
  await page.getByRole('heading', { name: '新建资源', exact: true }).waitFor();
  await main(page).locator('.template-grid').first().waitFor();
  return main(page).locator('.template-grid').first().locator('.template-name').allInnerTexts();
}

/** @param {import('playwright-core').Page} page */
async function openModules(page) {
  await sidebar(page).getByRole('link', { name: '模块管理' }).click();
  await page.getByRole('heading', { name: '模块管理', exact: true }).waitFor();
  await main(page).getByRole('checkbox', { name: '显示“网址”' }).waitFor();
}

test('hiding and showing a module, and a module file uploaded, exported and removed', async () => {
  const { node, browser } = ready();
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  await page.goto(node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);

  // Someone who never chose sees every module; the catch-all has no page of its own.
  await sidebar(page).getByRole('link', { name: '文档' }).waitFor();
  assert.equal(await sidebar(page).getByRole('link', { name: '自定义模板' }).count(), 0);
  assert.ok((await templateChoices(page)).includes('Markdown'));

  await openModules(page);
  await main(page).getByText('你还没有选择过').waitFor();
  assert.equal(await main(page).getByRole('checkbox', { name: '显示“自定义模板”' }).count(), 0);
  await main(page).getByRole('checkbox', { name: '显示“文档”' }).uncheck();
  await main(page).getByRole('status').getByText('已隐藏模块“文档”。').waitFor();
  // Its page and the administrator's link to its template's list go from the sidebar.
  await sidebar(page).getByRole('link', { name: '文档' }).waitFor({ state: 'detached' });
  await sidebar(page).getByRole('link', { name: 'Markdown' }).waitFor({ state: 'detached' });
  await sidebar(page).getByRole('link', { name: 'MCP' }).waitFor();
  const state = await call(node.url, 'GET', '/api/modules', { cookie });
  assert.equal(state.body.chosen, true);
  assert.ok(!state.body.installed.includes('docs'));
  assert.ok(state.body.installed.includes('custom'));
  const hidden = await templateChoices(page);
  assert.ok(!hidden.includes('Markdown'), hidden.join());
  assert.ok(hidden.includes('书签'), hidden.join());

  await openModules(page);
  await main(page).getByRole('checkbox', { name: '显示“文档”' }).check();
  await main(page).getByRole('status').getByText('已显示模块“文档”。').waitFor();
  await sidebar(page).getByRole('link', { name: 'Markdown' }).waitFor();
  assert.ok((await templateChoices(page)).includes('Markdown'));

  // A module's own page offers its templates.
  await sidebar(page).getByRole('link', { name: '文档' }).click();
  await page.getByRole('heading', { name: '文档', exact: true }).waitFor();
  await main(page).getByRole('link', { name: '新建Markdown' }).waitFor();

  // The node's reason for refusing a file is shown at the file it is about.
  await openModules(page);
  const file = main(page).getByLabel('模块文件', { exact: true });
  const bad = structuredClone(recipes);
  bad.templates[0].fields[1].type = 'colour';
  await file.setInputFiles(moduleFile(bad));
  await main(page).getByRole('button', { name: '上传', exact: true }).click();
  const reason = await fieldError(file);
  assert.match(reason, /^模板「菜谱」的第 2 个字段的 type「colour」不认识，可用的有：text、/);

  await file.setInputFiles(moduleFile(recipes));
  await main(page).getByRole('button', { name: '上传', exact: true }).click();
  await main(page).getByRole('status').getByText('已上传模块“食谱”。').waitFor();
  await main(page).getByRole('checkbox', { name: '显示“食谱”' }).waitFor();
  await sidebar(page).getByRole('link', { name: '食谱' }).waitFor();

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    main(page).getByRole('link', { name: '导出模块“食谱”' }).click(),
  ]);
  assert.equal(download.suggestedFilename(), 'recipes.module.json');
  const exported = JSON.parse(await readFile(await download.path(), 'utf8'));
  assert.equal(exported.id, 'recipes');
  assert.deepEqual(
    exported.templates[0].fields.map((/** @type {{ key: string }} */ f) => f.key),
    ['steps', 'cuisine'],
  );

  // The module's template is one of the choices now; a resource of it outlives the module.
  assert.ok((await templateChoices(page)).includes('菜谱'));
  const after = await call(node.url, 'GET', '/api/modules', { cookie });
  const templateId = after.body.catalog.find((/** @type {{ id: string }} */ m) => m.id === 'recipes').templateIds[0];
  await apiCreateResource(node.url, cookie, { templateId, title: '麻婆豆腐', typeData: { steps: '先炒肉末' } });

  await openModules(page);
  await main(page).getByRole('button', { name: '删除模块“食谱”' }).click();
  const dialog = page.getByRole('dialog', { name: '删除模块' });
  await dialog.getByRole('button', { name: '删除' }).click();
  await main(page).getByRole('status').getByText('已删除模块“食谱”，1 个仍有资源的模板已保留为自定义模板。').waitFor();
  await main(page).getByRole('checkbox', { name: '显示“食谱”' }).waitFor({ state: 'detached' });
  await sidebar(page).getByRole('link', { name: '食谱' }).waitFor({ state: 'detached' });
  // Kept, it now belongs to the catch-all module, which is always shown.
  assert.ok((await templateChoices(page)).includes('菜谱'));

  assertOnlyExpected(watchConsole(page), [
    [401, '/api/auth/me'],
    [400, '/api/modules/packages'],
  ]);
  await context.close();
});

/**
 * A call to the public API as a script makes it, with the key and nothing else.
 * @param {string} base @param {string} token
 * @returns {Promise<{ status: number, body: any }>}
 */
async function me(base, token) {
  const res = await fetch(new URL('/api/v1/me', base), { headers: { Authorization: `Bearer ${token}` } });
  return { status: res.status, body: await res.json() };
}

test('an API key is made, its token shown once and copied, used by a script, revoked and deleted', async () => {
  const { node, browser } = ready();
  const context = await browser.newContext({ permissions: ['clipboard-read', 'clipboard-write'] });
  const page = await context.newPage();
  await page.goto(node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await sidebar(page).getByRole('link', { name: 'API 密钥' }).click();
  await page.getByRole('heading', { name: 'API 密钥', exact: true }).waitFor();
  await main(page).getByText('还没有 API 密钥。').waitFor();

  const form = main(page).locator('form');
  await form.getByLabel('名称', { exact: true }).fill('备份脚本');
  await form.getByRole('button', { name: '创建密钥' }).click();
  const modules = form.getByRole('group', { name: '可访问的模块' });
  await modules.getByText('至少选一个模块').waitFor();
  await modules.getByRole('checkbox', { name: '文档' }).check();
  await form.getByRole('radio', { name: '只读' }).check();
  await form.getByRole('button', { name: '创建密钥' }).click();

  const panel = main(page).getByRole('region', { name: '密钥“备份脚本”已创建' });
  const tokenBox = panel.getByRole('textbox', { name: '密钥' });
  await tokenBox.waitFor();
  const token = await tokenBox.inputValue();
  assert.match(token, /^twk_[0-9a-f]{64}$/);
  await panel.getByRole('button', { name: '复制' }).click();
  await panel.getByRole('status').getByText('已复制到剪贴板。').waitFor();
  assert.equal(await page.evaluate(() => /** @type {any} */ (globalThis).navigator.clipboard.readText()), token);

  const used = await me(node.url, token);
  assert.equal(used.status, 200, JSON.stringify(used.body));
  assert.deepEqual(used.body.key, { name: '备份脚本', access: 'read', granted: ['docs'] });

  // Once put away the token is gone for good: the list knows the key by its prefix.
  await panel.getByRole('button', { name: '我已保存' }).click();
  await panel.waitFor({ state: 'detached' });
  await page.reload();
  const row = main(page)
    .getByRole('row')
    .filter({ has: page.getByRole('rowheader', { name: '备份脚本' }) });
  await row.getByRole('cell', { name: `${token.slice(0, 12)}…` }).waitFor();
  await row.getByRole('cell', { name: '文档' }).waitFor();
  assert.equal(await row.getByRole('cell', { name: '从未' }).count(), 0, 'the use is shown');
  assert.ok(!(await page.content()).includes(token));

  await row.getByRole('button', { name: '撤销密钥“备份脚本”' }).click();
  await page.getByRole('dialog', { name: '撤销密钥' }).getByRole('button', { name: '撤销' }).click();
  await main(page).getByRole('status').getByText('已撤销密钥“备份脚本”。').waitFor();
  await row.getByRole('cell', { name: '已撤销' }).waitFor();
  const refused = await me(node.url, token);
  assert.equal(refused.status, 401);
  assert.equal(refused.body.error, '这个 API 密钥已被撤销');

  await row.getByRole('button', { name: '删除密钥“备份脚本”' }).click();
  await page.getByRole('dialog', { name: '删除密钥' }).getByRole('button', { name: '删除' }).click();
  await main(page).getByText('还没有 API 密钥。').waitFor();
  assert.equal((await call(node.url, 'GET', '/api/api-keys', { cookie })).body.length, 0);
  await context.close();
});
