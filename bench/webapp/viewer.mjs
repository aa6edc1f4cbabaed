// How long the 3D viewer takes to draw a 10 MB binary STL, beside the time the browser needs to
// download the same file from the node (the floor under any viewer):
//   cd webapp && TW_NODE_BIN=../build/release/bin/node node ../bench/webapp/viewer.mjs [DIST]
// Starts a node of its own, files one 3D model (a height field of about 200,000 triangles),
// loads its page RUNS times in Chromium (WebGL through SwiftShader, so on the CPU) and prints the
// median time from the start of the navigation to the first frame, the median download time
// and their ratio. With DIST (the web app's build folder), also the sizes of its scripts.
import { readdir, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { apiCreateResource, apiRegister, signIn } from '../../webapp/e2e/accounts.mjs';
import { launchBrowser, startNode } from '../../webapp/e2e/harness.mjs';
import { apiUpload } from '../../webapp/e2e/samples.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
const SIDE = 317; // (SIDE-1)^2 * 2 triangles of 50 bytes: just under 10 MB
const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };

function terrainStl() {
  const faces = (SIDE - 1) * (SIDE - 1) * 2;
  const out = Buffer.alloc(84 + faces * 50);
  out.writeUInt32LE(faces, 80);
  const h = (/** @type {number} */ x, /** @type {number} */ y) => 10 * Math.sin(x / 17) * Math.cos(y / 23);
  let at = 84;
  const put = (/** @type {number[][]} */ tri) => {
    at += 12; // a zero normal: the viewer computes its own
    for (const v of tri) for (const c of v) at = out.writeFloatLE(c, at);
    at += 2;
  };
  for (let y = 0; y < SIDE - 1; y++) {
    for (let x = 0; x < SIDE - 1; x++) {
      const a = [x, y, h(x, y)];
      const b = [x + 1, y, h(x + 1, y)];
      const c = [x + 1, y + 1, h(x + 1, y + 1)];
      const d = [x, y + 1, h(x, y + 1)];
      put([a, b, c]);
      put([a, c, d]);
    }
  }
  return out;
}

const median = (/** @type {number[]} */ xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1] ?? 0;

const node = await startNode();
const browser = await launchBrowser({ webgl: true });
try {
  const cookie = await apiRegister(node.url, admin);
  const id = await apiCreateResource(node.url, cookie, {
    templateId: '00000000-0000-4000-9000-000000000011',
    title: '地形',
    typeData: {},
  });
  const stl = terrainStl();
  const file = await apiUpload(node.url, cookie, id, 'terrain.stl', stl, 'model');
  console.log(`model: ${stl.length} bytes, ${(SIDE - 1) * (SIDE - 1) * 2} triangles`);

  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.goto(node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  const frames = [];
  const downloads = [];
  for (let i = 0; i < RUNS; i++) {
    await page.goto(new URL(`/resources/${id}`, node.url).href);
    // The fit button appears once the first frame is drawn.
    const ms = await page.waitForFunction(
      () => {
        const doc = /** @type {any} */ (globalThis).document;
        const shown = [...doc.querySelectorAll('main .model-viewer button')].some((b) => b.textContent === '适合窗口');
        return shown ? performance.now() : 0;
      },
      undefined,
      { polling: 'raf', timeout: 120_000 },
    );
    frames.push(Number(await ms.jsonValue()));
    downloads.push(
      await page.evaluate(async (url) => {
        const t0 = performance.now();
        await (await fetch(url, { cache: 'no-store' })).arrayBuffer();
        return performance.now() - t0;
      }, `/api/resources/${id}/files/${file.id}`),
    );
  }
  const f = median(frames);
  const d = median(downloads);
  console.log(`first frame after ${frames.map(Math.round).join(', ')} ms (median ${Math.round(f)} ms)`);
  console.log(`download alone ${downloads.map(Math.round).join(', ')} ms (median ${Math.round(d)} ms)`);
  console.log(`first frame / download: ${(f / d).toFixed(1)}`);
  await context.close();

  const dist = process.argv[2];
  if (dist) {
    const assets = join(dist, 'assets');
    for (const name of (await readdir(assets)).sort()) {
      if (name.endsWith('.js') || name.endsWith('.css')) console.log(`${name}\t${(await stat(join(assets, name))).size}`);
    }
  }
} finally {
  await browser.close();
  await node.stop();
}
