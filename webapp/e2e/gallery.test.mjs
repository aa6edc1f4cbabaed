// A resource's pictures as thumbnails, opened full-screen and moved through with the keyboard;
// a list of resources of a template with an image field seen as a gallery.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { apiCreateResource, apiRegister, assertOnlyExpected, call, openPage, signIn } from './accounts.mjs';
import { withNodeAndBrowser } from './harness.mjs';
import { listShows, main, seriousAxeFindings } from './pages.mjs';
import { apiUpload, png } from './samples.mjs';

const MODEL_TEMPLATE = '00000000-0000-4000-9000-000000000011';
const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
let album = '';
let coverId = '';

const ready = withNodeAndBrowser({
  async setup(node) {
    const cookie = await apiRegister(node.url, admin);
    album = await apiCreateResource(node.url, cookie, { templateId: MODEL_TEMPLATE, title: '相册', typeData: {} });
    const cover = await apiUpload(node.url, cookie, album, 'cover.png', png(300, 200, [200, 40, 40]), 'preview');
    const saved = await call(node.url, 'PATCH', `/api/resources/${album}`, {
      cookie,
      body: { title: '相册', description: '', visibility: 'private', tags: [], typeData: { preview: cover.id } },
    });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    coverId = cover.id;
    await apiUpload(node.url, cookie, album, 'side.png', png(120, 240, [40, 200, 40]));
    await apiUpload(node.url, cookie, album, 'notes.txt', Buffer.from('not a picture'));
    await apiUpload(node.url, cookie, album, 'top.png', png(400, 100, [40, 40, 200]));
    await apiCreateResource(node.url, cookie, { templateId: MODEL_TEMPLATE, title: '无图', typeData: {} });
  },
});

test('pictures open full-screen, move with the arrow keys, zoom, and close with Escape', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await page.goto(new URL(`/resources/${album}`, node.url).href);
  const gallery = main(page).getByRole('region', { name: '图片', exact: true });
  const thumbs = gallery.getByRole('button');
  await thumbs.first().waitFor();
  assert.deepEqual(await thumbs.getByRole('img').evaluateAll((els) => els.map((el) => el.getAttribute('alt'))), [
    '全屏查看 cover.png',
    '全屏查看 side.png',
    '全屏查看 top.png',
  ]);
  // One variant per pixel density, the browser's pick loaded.
  const first = thumbs.first().getByRole('img');
  assert.match((await first.getAttribute('srcset')) ?? '', /\?width=160 1x, .*\?width=320 2x, .*\?width=480 3x$/);
  await first.evaluate((/** @type {any} */ el) => el.decode());

  await thumbs.nth(1).click();
  const viewer = page.getByRole('dialog', { name: '图片查看器' });
  const position = viewer.getByRole('status');
  await position.getByText('第 2 张，共 3 张：side.png').waitFor();
  const shown = viewer.getByRole('img', { name: 'side.png' });
  await shown.evaluate((/** @type {any} */ el) => el.decode());
  assert.deepEqual(await shown.evaluate((/** @type {any} */ el) => el.naturalWidth > 0), true);
  assert.deepEqual(await seriousAxeFindings(page), []);

  await page.keyboard.press('ArrowRight');
  await position.getByText('第 3 张，共 3 张：top.png').waitFor();
  // The last stays the last.
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await position.getByText('第 1 张，共 3 张：cover.png').waitFor();
  // A swipe to the left shows the next; one to the right, the one before.
  const swipe = async (/** @type {number} */ dx) => {
    const box = await viewer.locator('.lightbox-stage').boundingBox();
    assert.ok(box);
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + dx, y + 5, { steps: 5 });
    await page.mouse.up();
  };
  await swipe(-120);
  await position.getByText('第 2 张，共 3 张：side.png').waitFor();
  await swipe(120);
  await position.getByText('第 1 张，共 3 张：cover.png').waitFor();
  assert.equal(
    await viewer.getByRole('link', { name: '下载 cover.png' }).getAttribute('href'),
    `/api/resources/${album}/files/${coverId}`,
  );

  const picture = viewer.getByRole('img', { name: 'cover.png' });
  await page.keyboard.press('+');
  await page.waitForFunction(
    (el) => /** @type {any} */ (el).style.transform.startsWith('scale(1.5)'),
    await picture.elementHandle(),
  );
  await page.keyboard.press('0');
  await page.waitForFunction(
    (el) => /** @type {any} */ (el).style.transform.startsWith('scale(1)'),
    await picture.elementHandle(),
  );

  await page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });
  // Focus goes back to the thumbnail the viewer was opened from.
  assert.equal(await thumbs.nth(1).evaluate((el) => el === el.ownerDocument.activeElement), true);
  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});

test('a list of a template with an image field can be seen as a gallery of its pictures', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await page.goto(new URL(`/resources?template=${MODEL_TEMPLATE}`, node.url).href);
  await listShows(page, ['无图', '相册']);
  await main(page).getByRole('link', { name: '画廊', exact: true }).click();
  await main(page).locator('.gallery-cards').waitFor();
  await listShows(page, ['无图', '相册']);
  const card = main(page).getByRole('link', { name: '相册' });
  const img = card.locator('img');
  assert.match(
    (await img.getAttribute('src')) ?? '',
    new RegExp(`/api/resources/${album}/files/${coverId}\\?width=240$`),
  );
  await img.evaluate((/** @type {any} */ el) => el.decode());
  assert.equal(await main(page).getByRole('link', { name: '无图' }).locator('img').count(), 0);
  assert.equal(new URL(page.url()).searchParams.get('view'), 'gallery');

  await card.click();
  await page.getByRole('heading', { name: '相册', exact: true }).waitFor();
  assert.equal(new URL(page.url()).pathname, `/resources/${album}`);
  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});
