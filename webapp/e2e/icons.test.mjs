// The built-in templates' icons draw in colour on a machine without a colour emoji font: the
// browser here sees only a CJK text font, and the app's own font of the built-in icons fills in.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { apiRegister, openPage, signIn } from './accounts.mjs';
import { allowHttpNotes, withNodeAndBrowser } from './harness.mjs';
import { main } from './pages.mjs';

const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
const fonts = mkdtempSync(join(tmpdir(), 'tw-fonts-'));
writeFileSync(
  join(fonts, 'fonts.conf'),
  `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/wqy</dir>
  <cachedir>${join(fonts, 'cache')}</cachedir>
</fontconfig>
`,
);
after(() => rmSync(fonts, { recursive: true, force: true }));

const ready = withNodeAndBrowser({
  browserEnv: { FONTCONFIG_FILE: join(fonts, 'fonts.conf') },
  setup: async (node) => void (await apiRegister(node.url, admin)),
});

/**
 * How many pixels of the element's picture are clearly coloured (not grey): an emoji drawn in
 * colour has many, an empty box or a blank has none.
 * @param {import('playwright-core').Page} page @param {import('playwright-core').Locator} element
 */
async function colouredPixels(page, element) {
  const png = await element.screenshot();
  return page.evaluate(async (b64) => {
    const w = /** @type {any} */ (globalThis);
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await w.createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const ctx = new w.OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const d = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 60) n++;
    }
    return n;
  }, png.toString('base64'));
}

/** @param {import('playwright-core').Page} page */
async function bookmarkIcon(page) {
  await page.getByRole('heading', { name: '新建资源', exact: true }).waitFor();
  const icon = main(page).getByRole('link', { name: /^书签/ }).locator('.template-icon');
  await page.evaluate(() => /** @type {any} */ (globalThis).document.fonts.ready);
  assert.equal(await icon.innerText(), '🔖');
  return icon;
}

test('a built-in icon draws in colour where the system has no emoji font, and only through the fallback', async () => {
  const { node, browser } = ready();
  const { context, page } = await openPage(browser, node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  await page.goto(new URL('/resources/new', node.url).href);
  assert.ok((await colouredPixels(page, await bookmarkIcon(page))) > 50);
  await context.close();

  // The same page with the app's font refused: what is left is a box without colour, so the
  // colour above came from that font and not from one of the system's.
  const blocked = await openPage(browser, node.url);
  /** @type {string[]} */
  const refused = [];
  await blocked.context.route(/\/assets\/emoji-[^/]*\.woff2$/, (route) => {
    refused.push(new URL(route.request().url()).pathname);
    return route.fulfill({ status: 404, body: '' });
  });
  await signIn(blocked.page, admin.username, admin.password, admin.displayName);
  await blocked.page.goto(new URL('/resources/new', node.url).href);
  const icon = await bookmarkIcon(blocked.page);
  assert.equal(await colouredPixels(blocked.page, icon), 0);
  assert.ok(refused.length > 0);
  allowHttpNotes(
    blocked.errors,
    refused.map((path) => [404, path]),
  );
  await blocked.context.close();
});
