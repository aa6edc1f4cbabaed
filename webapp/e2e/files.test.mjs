// Files on resources: attachments of a template that allows them (several at once, with sizes,
// thumbnails and downloads), and the file and image fields of a resource's form.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { apiSignIn, assertOnlyExpected, call, openPage, signIn } from './accounts.mjs';
import { withNodeAndBrowser } from './harness.mjs';
import { detailValue, main, startNew, submitAndWaitForPage } from './pages.mjs';
import { png } from './samples.mjs';

const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
let cookie = '';
let scratch = '';

const ready = withNodeAndBrowser({
  async setup(node) {
    const res = await call(node.url, 'POST', '/api/auth/register', { body: admin });
    assert.equal(res.status, 201, JSON.stringify(res.body));
    cookie = await apiSignIn(node.url, admin.username, admin.password);
    scratch = await mkdtemp(join(tmpdir(), 'tw-e2e-files-'));
  },
});
after(() => rm(scratch, { recursive: true, force: true }));

/** @param {string} name @param {Buffer | string} data */
async function sample(name, data) {
  const path = join(scratch, name);
  await writeFile(path, data);
  return path;
}

/** Waits until an image has loaded and answers its natural size. @param {import('playwright-core').Locator} img */
async function loadedSize(img) {
  await img.waitFor();
  await img.evaluate((/** @type {any} */ el) => el.decode());
  return img.evaluate((/** @type {any} */ el) => [el.naturalWidth, el.naturalHeight]);
}

test('attachments: several uploaded at once with a bar each, listed with sizes, an image shown as a thumbnail, one deleted', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await startNew(page, '文件');
  await main(page).getByLabel('标题', { exact: true }).fill('装修资料');
  await submitAndWaitForPage(page, '创建资源', '装修资料');

  const files = main(page).getByRole('region', { name: '附件' });
  await files.getByText('还没有附件。').waitFor();
  const photo = await sample('客厅.png', png(400, 300, [200, 80, 40]));
  const notes = await sample('清单.txt', '瓷砖\n油漆\n'.repeat(2000));
  // Watch the bars: each file gets one while it goes.
  const bars = page.evaluate(() => {
    const seen = new Set();
    const doc = /** @type {any} */ (globalThis).document;
    const watch = new /** @type {any} */ (globalThis).MutationObserver(() => {
      for (const bar of doc.querySelectorAll('main progress')) seen.add(bar.getAttribute('aria-label'));
    });
    watch.observe(doc.body, { subtree: true, childList: true, attributes: true });
    return new Promise((done) => setTimeout(() => done([...seen]), 3000));
  });
  await files.getByLabel('上传附件').setInputFiles([photo, notes]);
  await files.getByRole('status').getByText('已上传 2 个文件。').waitFor();
  assert.deepEqual([...(await bars)].sort(), ['清单.txt 上传进度', '客厅.png 上传进度'].sort());

  const row = (/** @type {string} */ name) => files.getByRole('listitem').filter({ hasText: name });
  await row('清单.txt').getByText('27.3 KB', { exact: false }).waitFor();
  await row('客厅.png').getByRole('link', { name: '下载 客厅.png' }).waitFor();
  // The thumbnail is a variant the node scaled down.
  const thumb = row('客厅.png').getByRole('img', { name: '客厅.png 的缩略图' });
  assert.deepEqual(await loadedSize(thumb), [192, 144]);
  assert.equal(await row('清单.txt').getByRole('img').count(), 0);
  const href = await row('清单.txt').getByRole('link').getAttribute('href');
  const download = await fetch(new URL(href ?? '', node.url), { headers: { Cookie: cookie } });
  assert.equal((await download.text()).length, '瓷砖\n油漆\n'.repeat(2000).length);

  await row('清单.txt').getByRole('button', { name: '删除附件 清单.txt' }).click();
  await page.getByRole('dialog', { name: '删除附件' }).getByRole('button', { name: '删除' }).click();
  await files.getByRole('status').getByText('已删除附件 清单.txt。').waitFor();
  await row('清单.txt').waitFor({ state: 'detached' });
  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});

test('file and image fields: chosen in the form, uploaded on save, shown, replaced and removed', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await startNew(page, '3D 模型');
  await main(page).getByLabel('标题', { exact: true }).fill('书架');
  const model = await sample('shelf.stl', 'solid shelf\nendsolid shelf\n');
  const preview = await sample('shelf.png', png(640, 480, [40, 120, 200]));
  await main(page).getByLabel('模型文件：选择文件').setInputFiles(model);
  await main(page).getByText('保存时上传：shelf.stl', { exact: false }).waitFor();
  await main(page).getByLabel('预览图：选择文件').setInputFiles(preview);
  await main(page).getByRole('img', { name: 'shelf.png 的缩略图' }).waitFor();
  await submitAndWaitForPage(page, '创建资源', '书架');

  await detailValue(page, '模型文件').getByRole('link', { name: 'shelf.stl' }).waitFor();
  assert.deepEqual(
    await loadedSize(detailValue(page, '预览图').getByRole('img', { name: 'shelf.png 的缩略图' })),
    [480, 360],
  );
  const id = new URL(page.url()).pathname.split('/').pop();
  const stored = await call(node.url, 'GET', `/api/resources/${id}`, { cookie });
  const listed = await call(node.url, 'GET', `/api/resources/${id}/files`, { cookie });
  const image = listed.body.find((/** @type {any} */ a) => a.fieldKey === 'preview');
  // The image field names its file.
  assert.equal(stored.body.typeData.preview, image.id);

  // Replacing the picture and removing the model file.
  await main(page).getByRole('link', { name: '编辑' }).click();
  await page.getByRole('heading', { name: '编辑：书架' }).waitFor();
  await main(page)
    .getByLabel('预览图：替换文件')
    .setInputFiles(await sample('new.png', png(100, 50, [0, 0, 0])));
  await main(page).getByRole('group', { name: '模型文件' }).getByRole('button', { name: '移除文件' }).click();
  await main(page).getByText('保存时移除这个文件。').waitFor();
  await submitAndWaitForPage(page, '保存资源', '书架');
  await detailValue(page, '模型文件').getByText('（没有文件）').waitFor();
  assert.deepEqual(
    await loadedSize(detailValue(page, '预览图').getByRole('img', { name: 'new.png 的缩略图' })),
    [480, 240],
  );
  const remaining = await call(node.url, 'GET', `/api/resources/${id}/files`, { cookie });
  assert.deepEqual(
    remaining.body.map((/** @type {any} */ a) => [a.fieldKey, a.originalName]),
    [['preview', 'new.png']],
  );
  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});
