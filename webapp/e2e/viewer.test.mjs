// The 3D viewer on a resource's page: a model drawn in WebGL (SwiftShader in headless
// Chromium) over its preview image, turned with the keyboard, saved as the preview; and a
// file that holds no model.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { apiCreateResource, apiRegister, assertOnlyExpected, call, openPage, signIn } from './accounts.mjs';
import { withNodeAndBrowser } from './harness.mjs';
import { detailValue, main, seriousAxeFindings, startNew, submitAndWaitForPage } from './pages.mjs';
import { apiUpload, binaryStl, cubeTriangles, glb, png, threeMf } from './samples.mjs';

const MODEL_TEMPLATE = '00000000-0000-4000-9000-000000000011';
const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
let cookie = '';
let scratch = '';

const ready = withNodeAndBrowser({
  webgl: true,
  async setup(node) {
    cookie = await apiRegister(node.url, admin);
    scratch = await mkdtemp(join(tmpdir(), 'tw-e2e-viewer-'));
  },
});
after(() => rm(scratch, { recursive: true, force: true }));

/**
 * The canvas's pixels that are coloured: the grid and the background are grey, the sample
 * models are not. Answers their count and a fingerprint of the whole picture.
 * @param {import('playwright-core').Page} page
 */
function picture(page) {
  return page.evaluate(() => {
    const doc = /** @type {any} */ (globalThis).document;
    const canvas = doc.querySelector('main .model-canvas');
    const copy = doc.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const g = copy.getContext('2d');
    g.drawImage(canvas, 0, 0);
    const px = g.getImageData(0, 0, copy.width, copy.height).data;
    let coloured = 0;
    /** @type {number[]} */
    const rows = [];
    for (let i = 0; i < px.length; i += 4) {
      const hi = Math.max(px[i], px[i + 1], px[i + 2]);
      const lo = Math.min(px[i], px[i + 1], px[i + 2]);
      if (hi - lo > 40) coloured++;
      rows.push(px[i] + px[i + 1] + px[i + 2]);
    }
    return { coloured, total: px.length / 4, rows };
  });
}

/** @param {number[]} a @param {number[]} b */
const changedShare = (a, b) => a.filter((v, i) => Math.abs(v - (b[i] ?? 0)) > 24).length / a.length;

test('an STL from the form is drawn over its preview, turns with the arrow keys, and its view becomes the preview', async () => {
  const { node, browser } = ready();
  const { context, page, errors } = await openPage(browser, node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await startNew(page, '3D 模型');
  await main(page).getByLabel('标题', { exact: true }).fill('方块');
  await main(page).getByLabel('来源', { exact: true }).fill('https://example.org/cube');
  const stl = join(scratch, 'cube.stl');
  await writeFile(stl, binaryStl(cubeTriangles(20)));
  await main(page).getByLabel('模型文件：选择文件').setInputFiles(stl);
  await submitAndWaitForPage(page, '创建资源', '方块');

  const viewer = main(page).getByRole('region', { name: '3D 预览：cube.stl' });
  await viewer.getByRole('button', { name: '适合窗口' }).waitFor();
  const first = await picture(page);
  assert.ok(first.coloured > first.total * 0.02, `the cube covers ${first.coloured} of ${first.total} pixels`);
  assert.deepEqual(await seriousAxeFindings(page), []);

  const view = viewer.getByRole('img', { name: 'cube.stl 的 3D 视图' });
  await view.focus();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  const turned = await picture(page);
  assert.ok(turned.coloured > turned.total * 0.02);
  assert.ok(changedShare(first.rows, turned.rows) > 0.01, 'the picture changed');
  await page.keyboard.press('0');
  assert.ok(changedShare(first.rows, (await picture(page)).rows) < 0.001, 'fitting shows the first view again');

  await viewer.getByRole('button', { name: '把当前画面存为预览图' }).click();
  await viewer.getByRole('status').getByText('已把当前画面存为预览图。').waitFor();
  await detailValue(page, '预览图').getByRole('img', { name: '方块-预览.png 的缩略图' }).waitFor();
  const id = new URL(page.url()).pathname.split('/').pop();
  const stored = await call(node.url, 'GET', `/api/resources/${id}`, { cookie });
  const files = await call(node.url, 'GET', `/api/resources/${id}/files`, { cookie });
  const preview = files.body.find((/** @type {any} */ a) => a.fieldKey === 'preview');
  assert.equal(preview.mimeType, 'image/png');
  // The other values stay as they were.
  assert.deepEqual(stored.body.typeData, { preview: preview.id, source: 'https://example.org/cube' });
  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});

test('a GLB and a 3MF attachment are drawn; a large one waits to be asked for; a file that holds no model is named as such, its preview kept', async () => {
  const { node, browser } = ready();
  const make = (/** @type {string} */ title) =>
    apiCreateResource(node.url, cookie, { templateId: MODEL_TEMPLATE, title, typeData: {} });
  const red = await make('红方块');
  await apiUpload(node.url, cookie, red, 'red.glb', glb(cubeTriangles(1), [0.8, 0.1, 0.1]), 'model');
  const broken = await make('坏文件');
  // Not "solid", so binary; its header promises faces that are not there.
  const bytes = Buffer.alloc(200, 7);
  await apiUpload(node.url, cookie, broken, 'broken.stl', bytes, 'model');
  const previewId = (await apiUpload(node.url, cookie, broken, 'look.png', png(64, 48, [0, 160, 0]), 'preview')).id;
  const saved = await call(node.url, 'PATCH', `/api/resources/${broken}`, {
    cookie,
    body: { title: '坏文件', description: '', visibility: 'private', tags: [], typeData: { preview: previewId } },
  });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));

  // Larger than the viewer loads unasked; never read, so zeros serve.
  const large = await make('大模型');
  const big = await apiUpload(node.url, cookie, large, 'big.stl', Buffer.alloc(51 * 1024 * 1024), 'model');

  const { context, page, errors } = await openPage(browser, node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  /** @type {string[]} */
  const asked = [];
  page.on('request', (req) => asked.push(new URL(req.url()).pathname));
  await page.goto(new URL(`/resources/${large}`, node.url).href);
  const waiting = main(page).getByRole('region', { name: '3D 预览：big.stl' });
  await waiting.getByText('这个模型有 51.0 MB，加载可能较慢。').waitFor();
  await waiting.getByRole('button', { name: '加载模型' }).waitFor();
  assert.ok(!asked.includes(`/api/resources/${large}/files/${big.id}`), 'the large file was not fetched');

  await page.goto(new URL(`/resources/${red}`, node.url).href);
  const viewer = main(page).getByRole('region', { name: '3D 预览：red.glb' });
  await viewer.getByRole('button', { name: '适合窗口' }).waitFor();
  const drawn = await picture(page);
  assert.ok(drawn.coloured > drawn.total * 0.02, `the cube covers ${drawn.coloured} of ${drawn.total} pixels`);

  const printed = await make('打印件');
  await apiUpload(node.url, cookie, printed, 'part.3mf', threeMf(cubeTriangles(5), '#CC2222'), 'model');
  await page.goto(new URL(`/resources/${printed}`, node.url).href);
  await main(page)
    .getByRole('region', { name: '3D 预览：part.3mf' })
    .getByRole('button', { name: '适合窗口' })
    .waitFor();
  const part = await picture(page);
  assert.ok(part.coloured > part.total * 0.02, `the 3MF cube covers ${part.coloured} of ${part.total} pixels`);

  await page.goto(new URL(`/resources/${broken}`, node.url).href);
  const failed = main(page).getByRole('region', { name: '3D 预览：broken.stl' });
  await failed.getByRole('alert').getByText('无法读取这个模型文件', { exact: false }).waitFor();
  await failed.getByRole('img', { name: '预览图 look.png' }).waitFor();
  assert.equal(await failed.getByRole('button', { name: '适合窗口' }).count(), 0);
  assertOnlyExpected(errors, [[401, '/api/auth/me']]);
  await context.close();
});
