// How long the resource list takes to show its first page in a catalogue of many resources:
//   TW_NODE_BIN=../build/release/bin/node node e2e/perf.mjs [COUNT]
// Starts a node of its own, files COUNT bookmarks (10000 by default) through the API, then loads
// /resources in Chromium several times and prints the time from the start of the navigation to
// the first resource title on the page, and the sizes of the app's bundles.
import { readdir, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { apiCreateResource, apiRegister, signIn } from './accounts.mjs';
import { launchBrowser, startNode } from './harness.mjs';

const COUNT = Number(process.argv[2] ?? 10_000);
const RUNS = 5;
const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
const node = await startNode();
const browser = await launchBrowser();
try {
  const cookie = await apiRegister(node.url, admin);
  const started = Date.now();
  const tags = ['工作', '阅读', '家庭', '编程', '旅行'];
  for (let next = 0; next < COUNT; ) {
    const batch = [];
    for (let i = 0; i < 8 && next < COUNT; i++, next++) {
      batch.push(
        apiCreateResource(node.url, cookie, {
          templateId: '00000000-0000-4000-9000-000000000001',
          title: `书签 ${next} 号`,
          typeData: { url: `https://example.org/${next}`, notes: `第 ${next} 条备注` },
          tags: [tags[next % tags.length]],
        }),
      );
    }
    await Promise.all(batch);
  }
  console.log(`filed ${COUNT} resources in ${((Date.now() - started) / 1000).toFixed(1)} s`);

  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    await page.goto(new URL('/resources', node.url).href);
    const ms = await page.waitForFunction(
      () => {
        const doc = /** @type {any} */ (globalThis).document;
        return doc.querySelector('main .resource-title') ? performance.now() : 0;
      },
      undefined,
      { polling: 'raf' },
    );
    times.push(Math.round(Number(await ms.jsonValue())));
  }
  times.sort((a, b) => a - b);
  console.log(`first page of the list shown after ${times.join(', ')} ms (median ${times[RUNS >> 1]} ms)`);
  await context.close();
} finally {
  await browser.close();
  await node.stop();
}

const assets = join(import.meta.dirname, '..', 'dist', 'assets');
for (const f of (await readdir(assets)).sort()) {
  console.log(`${f}: ${((await stat(join(assets, f))).size / 1024).toFixed(1)} KiB`);
}
