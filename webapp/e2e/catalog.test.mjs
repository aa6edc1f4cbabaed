// The catalogue as a person uses it every day: filing resources of several templates with tags,
// finding them again, editing, revealing a secret and moving one to the trash.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { apiSignIn, assertOnlyExpected, call, fieldError, openPage, signIn } from './accounts.mjs';
import { withNodeAndBrowser, watchConsole } from './harness.mjs';
import { addTags, clearFilters, detailValue, listShows, main, startNew, submitAndWaitForPage } from './pages.mjs';

const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
let cookie = '';

const ready = withNodeAndBrowser({
  async setup(node) {
    const res = await call(node.url, 'POST', '/api/auth/register', { body: admin });
    assert.equal(res.status, 201, JSON.stringify(res.body));
    cookie = await apiSignIn(node.url, admin.username, admin.password);
  },
});

test('a bookmark and a note are filed with tags, found, edited and moved to the trash', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);

  // Another tab on the tags page follows the counts as resources get their tags.
  const watcher = await context.newPage();
  const watcherErrors = watchConsole(watcher);
  await watcher.goto(new URL('/tags', node.url).href);
  await watcher.getByRole('heading', { name: '标签', exact: true }).waitFor();

  await startNew(page, '书签');
  await main(page).getByLabel('标题', { exact: true }).fill('Debian 手册');
  // The address is required: the form says so at the field before anything is sent.
  await main(page).getByRole('button', { name: '创建资源' }).click();
  assert.equal(await fieldError(main(page).getByLabel('网址', { exact: true })), '请填写网址');
  await main(page).getByLabel('网址', { exact: true }).fill('https://www.debian.org/doc/');
  await main(page).getByLabel('备注', { exact: true }).fill('第一行\n第二行');
  await addTags(page, ['工作', '阅读', '工作']);
  assert.deepEqual(await main(page).getByRole('list', { name: '已选标签' }).getByRole('listitem').allInnerTexts(), [
    '工作\n×',
    '阅读\n×',
  ]);
  await submitAndWaitForPage(page, '创建资源', 'Debian 手册');
  await main(page).getByRole('status').getByText('已创建。').waitFor();

  const link = detailValue(page, '网址').getByRole('link', { name: 'https://www.debian.org/doc/' });
  assert.equal(await link.getAttribute('rel'), 'noopener noreferrer');
  assert.equal(await link.getAttribute('target'), '_blank');
  assert.equal(await detailValue(page, '备注').innerText(), '第一行\n第二行');
  await detailValue(page, '标签').getByRole('link', { name: '工作' }).waitFor();
  await watcher.getByRole('link', { name: '查看带“工作”标签的资源（1 个资源）' }).waitFor();

  // A note in Markdown: the preview and the page show it formatted and harmless.
  await startNew(page, 'Markdown');
  await main(page).getByLabel('标题', { exact: true }).fill('周报');
  const body = [
    '# 本周',
    '',
    '- [手册](https://www.debian.org/)',
    '- [坏链接](javascript:alert(1))',
    '',
    '<img src=x onerror="globalThis.__pwned=1">',
  ].join('\n');
  await main(page).getByLabel('正文', { exact: true }).fill(body);
  await main(page).getByRole('button', { name: '预览' }).click();
  const preview = main(page).getByRole('region', { name: '正文预览' });
  await preview.getByRole('heading', { name: '本周' }).waitFor();
  assert.equal(await preview.locator('img, script, [onerror]').count(), 0);
  assert.equal(await preview.getByText('坏链接').getAttribute('href'), null);
  await addTags(page, ['工作']);
  await submitAndWaitForPage(page, '创建资源', '周报');
  const rendered = detailValue(page, '正文');
  await rendered.getByRole('heading', { name: '本周' }).waitFor();
  assert.equal(await rendered.getByRole('link', { name: '手册' }).getAttribute('rel'), 'noopener noreferrer');
  assert.equal(await page.evaluate(() => /** @type {any} */ (globalThis).__pwned), undefined);
  await watcher.getByRole('link', { name: '查看带“工作”标签的资源（2 个资源）' }).waitFor();

  // The list: newest first, and filters by tag, by template and by text.
  await page.getByRole('navigation').getByRole('link', { name: '全部资源' }).click();
  await page.getByRole('heading', { name: '全部资源' }).waitFor();
  await listShows(page, ['周报', 'Debian 手册']);
  const search = main(page).getByRole('search');
  await addTags(page, ['阅读']);
  await search.getByRole('button', { name: '应用筛选' }).click();
  await listShows(page, ['Debian 手册']);
  assert.match(page.url(), /\?tag=%E9%98%85%E8%AF%BB$/);
  await clearFilters(page);
  await search.getByLabel('模板', { exact: true }).selectOption({ label: '📝 Markdown' });
  await search.getByRole('button', { name: '应用筛选' }).click();
  await listShows(page, ['周报']);
  await clearFilters(page);
  // Found through the text of a field.
  await search.getByLabel('搜索', { exact: true }).fill('第二行');
  await search.getByLabel('搜索', { exact: true }).press('Enter');
  await listShows(page, ['Debian 手册']);

  // Editing replaces title and tags.
  await main(page).getByRole('link', { name: 'Debian 手册' }).click();
  await main(page).getByRole('link', { name: '编辑' }).click();
  await page.getByRole('heading', { name: '编辑：Debian 手册' }).waitFor();
  await main(page).getByLabel('标题', { exact: true }).fill('Debian 参考手册');
  await main(page).getByRole('button', { name: '移除标签 阅读' }).click();
  await submitAndWaitForPage(page, '保存资源', 'Debian 参考手册');
  await main(page).getByRole('status').getByText('已保存。').waitFor();
  assert.deepEqual(await detailValue(page, '标签').getByRole('listitem').allInnerTexts(), ['工作']);
  await watcher.getByRole('link', { name: '查看带“阅读”标签的资源（0 个资源）' }).waitFor();

  // To the trash, after a confirmation that can be declined.
  const id = new URL(page.url()).pathname.split('/').pop();
  await main(page).getByRole('button', { name: '移到回收站' }).click();
  const dialog = page.getByRole('dialog', { name: '移到回收站' });
  await dialog.getByText('确定把“Debian 参考手册”移到回收站吗？').waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  await main(page).getByRole('button', { name: '移到回收站' }).click();
  await dialog.getByRole('button', { name: '移到回收站' }).click();
  await page.getByRole('heading', { name: '全部资源' }).waitFor();
  await main(page).getByRole('status').getByText('已把“Debian 参考手册”移到回收站。').waitFor();
  await listShows(page, ['周报']);
  assert.equal((await call(node.url, 'GET', `/api/resources/${id}`, { cookie })).status, 404);

  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  assertOnlyExpected(watcherErrors, []);
  await context.close();
});

test('a secret shows masked, is revealed on request and survives an edit that leaves it alone', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);

  await startNew(page, 'IT 资产');
  await main(page).getByLabel('标题', { exact: true }).fill('备份服务器');
  await main(page).getByLabel('端口', { exact: true }).fill('22a');
  await main(page).getByLabel('密码 / 密钥', { exact: true }).fill('hunter2 秘密');
  await main(page).getByRole('button', { name: '创建资源' }).click();
  assert.equal(await fieldError(main(page).getByLabel('端口', { exact: true })), '请输入数字');
  await main(page).getByLabel('端口', { exact: true }).fill('2222');
  await submitAndWaitForPage(page, '创建资源', '备份服务器');

  const secret = detailValue(page, '密码 / 密钥');
  await secret.getByText('••••••••').waitFor();
  assert.equal(await detailValue(page, '端口').innerText(), '2222');
  const id = new URL(page.url()).pathname.split('/').pop();
  const stored = await call(node.url, 'GET', `/api/resources/${id}`, { cookie });
  assert.equal(stored.body.typeData.secret, '••••••••');
  assert.equal(stored.body.typeData.port, 2222);

  await secret.getByRole('button', { name: '显示密码 / 密钥' }).click();
  await secret.getByText('hunter2 秘密').waitFor();
  await secret.getByRole('button', { name: '隐藏密码 / 密钥' }).click();
  await secret.getByText('••••••••').waitFor();

  await main(page).getByRole('link', { name: '编辑' }).click();
  await page.getByRole('heading', { name: '编辑：备份服务器' }).waitFor();
  const box = main(page).getByLabel('密码 / 密钥', { exact: true });
  assert.equal(await box.inputValue(), '');
  await main(page).getByLabel('主机名', { exact: true }).fill('backup.lan');
  await submitAndWaitForPage(page, '保存资源', '备份服务器');
  assert.equal(await detailValue(page, '主机名').innerText(), 'backup.lan');
  await detailValue(page, '密码 / 密钥').getByText('••••••••').waitFor();
  const revealed = await call(node.url, 'GET', `/api/resources/${id}/secret`, { cookie });
  assert.deepEqual(revealed.body, { secret: 'hunter2 秘密' });

  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});

test('tags form a hierarchy with several parents, and the node refuses a taken name', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, new URL('/tags', node.url).href);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await page.getByRole('heading', { name: '标签', exact: true }).waitFor();

  const create = main(page).getByRole('region', { name: '新建标签' });
  /** @param {string} name @param {string[]} parents */
  const createTag = async (name, parents = []) => {
    await create.getByLabel('名称', { exact: true }).fill(name);
    for (const p of parents) await create.getByRole('checkbox', { name: p, exact: true }).check();
    await create.getByRole('button', { name: '创建标签' }).click();
    await main(page).getByRole('status').getByText(`已创建标签 ${name}。`).waitFor();
  };
  await createTag('家庭');
  await createTag('项目');
  await createTag('装修', ['家庭', '项目']);

  const tree = main(page).getByRole('region', { name: '标签层级' });
  // Listed under each parent, with a note of the other.
  await tree.getByText('也在：家庭').waitFor();
  await tree.getByText('也在：项目').waitFor();
  assert.equal(await tree.getByRole('button', { name: '编辑标签 装修' }).count(), 2);

  await create.getByLabel('名称', { exact: true }).fill('家庭');
  await create.getByRole('button', { name: '创建标签' }).click();
  assert.match(await fieldError(create.getByLabel('名称', { exact: true })), /^标签名称已被占用/);

  // Renaming and taking it from one parent; it cannot be put under itself.
  await tree.getByRole('button', { name: '编辑标签 装修' }).first().click();
  const edit = tree.getByRole('region', { name: '编辑标签：装修' });
  assert.equal(await edit.getByRole('checkbox', { name: '装修', exact: true }).count(), 0);
  await edit.getByLabel('名称', { exact: true }).fill('翻新');
  await edit.getByRole('checkbox', { name: '项目', exact: true }).uncheck();
  await edit.getByRole('button', { name: '保存' }).click();
  await main(page).getByRole('status').getByText('已保存标签 翻新。').waitFor();
  // Now under one parent, so listed once.
  await tree.getByRole('button', { name: '编辑标签 翻新' }).waitFor();
  await tree.getByText('也在：', { exact: false }).waitFor({ state: 'detached' });

  await tree.getByRole('button', { name: '删除标签 家庭' }).click();
  const dialog = page.getByRole('dialog', { name: '删除标签' });
  await dialog.getByRole('button', { name: '删除' }).click();
  await main(page).getByRole('status').getByText('已删除标签 家庭。').waitFor();
  // Its child lost its only parent and moved to the top.
  await tree.getByRole('button', { name: '编辑标签 翻新' }).waitFor();
  /** @type {{ tags: Array<{ id: string, name: string }>, parents: Array<{ tagId: string }> }} */
  const listed = (await call(node.url, 'GET', '/api/tags', { cookie })).body;
  const names = listed.tags.map((t) => t.name);
  assert.ok(names.includes('翻新') && !names.includes('家庭'), names.join());
  const renamed = listed.tags.find((t) => t.name === '翻新');
  assert.deepEqual(
    listed.parents.filter((e) => e.tagId === renamed?.id),
    [],
  );

  assertOnlyExpected(errors, [
    [401, '/api/auth/me'],
    [409, '/api/tags'],
  ]);
  await context.close();
});

test('an administrator builds and edits a template, and one in use cannot be deleted', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, new URL('/admin/templates', node.url).href);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await page.getByRole('heading', { name: '模板', exact: true }).waitFor();

  await main(page).getByRole('link', { name: '新建模板' }).click();
  await page.getByRole('heading', { name: '新建模板' }).waitFor();
  await main(page).getByLabel('名称', { exact: true }).first().fill('联系人');
  await main(page).getByLabel('图标', { exact: true }).fill('👤');
  /** @param {number} n */
  const fieldN = (n) => main(page).getByRole('group', { name: `字段 ${n}`, exact: true });
  await fieldN(1).getByLabel('键名').fill('phones');
  await fieldN(1).getByLabel('名称').fill('电话');
  await fieldN(1).getByLabel('类型').selectOption('stringlist');
  await main(page).getByRole('button', { name: '添加字段' }).click();
  // A new field takes the focus.
  assert.equal(
    await fieldN(2)
      .getByLabel('键名')
      .evaluate((el) => el === el.ownerDocument.activeElement),
    true,
  );
  await fieldN(2).getByLabel('键名').fill('city');
  await fieldN(2).getByLabel('名称').fill('城市');
  await fieldN(2).getByLabel('类型').selectOption('select');
  await fieldN(2).getByLabel('选项').fill('北京\n上海\n\n广州');
  await fieldN(2).getByLabel('必填').check();
  await fieldN(2).getByRole('button', { name: '上移字段 2' }).click();
  assert.equal(await fieldN(1).getByLabel('键名').inputValue(), 'city');
  await main(page).getByRole('button', { name: '创建模板' }).click();
  await main(page).getByRole('status').getByText('已创建模板 联系人。').waitFor();

  const templates = await call(node.url, 'GET', '/api/templates', { cookie });
  const made = templates.body.find((/** @type {{name: string}} */ t) => t.name === '联系人');
  assert.deepEqual(
    made.fields.map((/** @type {any} */ f) => [f.key, f.fieldType, f.required, f.options]),
    [
      ['city', 'select', true, ['北京', '上海', '广州']],
      ['phones', 'stringlist', false, []],
    ],
  );

  // A resource of it, with the list editor: add, reorder, remove.
  await startNew(page, '联系人');
  await main(page).getByLabel('标题', { exact: true }).fill('王五');
  await main(page).getByLabel('城市', { exact: true }).selectOption('上海');
  const phones = main(page).getByRole('group', { name: '电话' });
  for (const [i, number] of ['111', '222', '333'].entries()) {
    await phones.getByRole('button', { name: '添加一项' }).click();
    await phones.getByLabel(`电话第 ${i + 1} 项`).fill(number);
  }
  await phones.getByRole('button', { name: '上移第 3 项' }).click();
  await phones.getByRole('button', { name: '删除第 1 项' }).click();
  await submitAndWaitForPage(page, '创建资源', '王五');
  assert.deepEqual(await detailValue(page, '电话').getByRole('listitem').allInnerTexts(), ['333', '222']);

  // Editing: a renamed label and a taken name.
  await page.getByRole('navigation').getByRole('link', { name: '模板' }).click();
  await main(page).getByRole('link', { name: '编辑模板 联系人' }).click();
  await page.getByRole('heading', { name: '编辑模板：联系人' }).waitFor();
  await fieldN(1).getByLabel('名称').fill('所在城市');
  await main(page).getByLabel('名称', { exact: true }).first().fill('书签');
  await main(page).getByRole('button', { name: '保存模板' }).click();
  assert.equal(await fieldError(main(page).getByLabel('名称', { exact: true }).first()), '模板名称已被占用');
  await main(page).getByLabel('名称', { exact: true }).first().fill('联系人');
  await main(page).getByRole('button', { name: '保存模板' }).click();
  await main(page).getByRole('status').getByText('模板已保存。').waitFor();

  await main(page).getByRole('button', { name: '删除模板 联系人' }).click();
  await page.getByRole('dialog', { name: '删除模板' }).getByRole('button', { name: '删除' }).click();
  await main(page).getByRole('alert').getByText('还有资源（包括回收站中的）在使用这个模板，不能删除').waitFor();
  await main(page).getByRole('rowheader', { name: '联系人' }).waitFor();

  assertOnlyExpected(errors, [
    [401, '/api/auth/me'],
    [409, `/api/templates/${made.id}`],
  ]);
  await context.close();
});

test('someone without the administrator role gets no template pages', async () => {
  const { node, browser } = ready();
  const dana = { username: 'dana', displayName: 'Dana', password: 'dana-password', role: 'user' };
  assert.equal((await call(node.url, 'POST', '/api/users', { body: dana, cookie })).status, 201);
  const { context, page, errors } = await openPage(browser, node.url);
  await signIn(page, dana.username, dana.password, dana.displayName);
  const nav = page.getByRole('navigation', { name: '主导航' });
  await nav.getByRole('link', { name: '标签' }).waitFor();
  assert.equal(await nav.getByRole('link', { name: '模板' }).count(), 0);
  await page.goto(new URL('/admin/templates', node.url).href);
  await page.getByRole('heading', { name: '没有权限' }).waitFor();
  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});
