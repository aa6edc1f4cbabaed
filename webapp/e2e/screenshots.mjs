// Pictures of the pages at a desktop and a phone width, in the light and the dark theme, for a
// person to look at:
//   TW_NODE_BIN=../build/asan/bin/node node e2e/screenshots.mjs OUTDIR
// Starts a node of its own with a few resources, signs in and saves one PNG per page, width and
// theme, named PAGE-WIDTH-THEME.png.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { apiCreateResource, apiRegister, call, signIn } from './accounts.mjs';
import { launchBrowser, startNode } from './harness.mjs';
import { apiUpload, binaryStl, cubeTriangles, png } from './samples.mjs';

const out = resolve(process.argv[2] ?? 'screenshots');
await mkdir(out, { recursive: true });
const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
const node = await startNode();
const browser = await launchBrowser({ webgl: true });
try {
  const cookie = await apiRegister(node.url, admin);
  const make = (/** @type {object} */ body) => apiCreateResource(node.url, cookie, body);
  const note = await make({
    templateId: '00000000-0000-4000-9000-000000000004',
    title: '周报：第 12 周',
    typeData: {
      content:
        '# 本周\n\n- 读完了 **Debian 参考手册** 的网络一章\n- 整理了书签\n\n```bash\napt-get install chromium\n```',
    },
    tags: ['工作', '周报'],
  });
  await make({
    templateId: '00000000-0000-4000-9000-000000000001',
    title: 'Debian 参考手册',
    typeData: { url: 'https://www.debian.org/doc/', notes: '系统管理员的日常参考资料' },
    tags: ['阅读', '工作'],
  });
  const snippet = await make({
    templateId: '00000000-0000-4000-9000-000000000009',
    title: '列出大文件',
    typeData: {
      content:
        'import os\n\nfor root, dirs, files in os.walk("."):\n    for f in files:\n        p = os.path.join(root, f)\n        if os.path.getsize(p) > 10_000_000:\n            print(p)  # big one\n',
    },
    tags: ['编程'],
  });
  await call(node.url, 'PUT', `/api/resources/${note}/favorite`, { cookie });
  // A resource with files: a picture made from an SVG by the node's own converter.
  const files = await make({
    templateId: '00000000-0000-4000-9000-000000000003',
    title: '装修资料',
    typeData: { notes: '客厅和厨房' },
  });
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 300"><rect width="400" height="300" fill="#d9e8e4"/><circle cx="200" cy="150" r="90" fill="#1f5f5b"/></svg>';
  for (const [name, type, body] of [
    ['客厅.svg', 'image/svg+xml', svg],
    ['清单.txt', 'text/plain', '瓷砖\n油漆\n'],
  ]) {
    const form = new FormData();
    form.append('file', new Blob([body], { type }), name);
    const r = await fetch(new URL(`/api/resources/${files}/files`, node.url), {
      method: 'POST',
      headers: { Cookie: cookie, 'X-Requested-With': 'screenshots' },
      body: form,
    });
    assert.equal(r.status, 201, await r.text());
  }
  const model = await make({
    templateId: '00000000-0000-4000-9000-000000000011',
    title: '方块',
    typeData: {},
  });
  await apiUpload(node.url, cookie, model, 'cube.stl', binaryStl(cubeTriangles(20)), 'model');
  const preview = await apiUpload(node.url, cookie, model, 'cube.png', png(320, 240, [74, 127, 181]), 'preview');
  await call(node.url, 'PATCH', `/api/resources/${model}`, {
    cookie,
    body: { title: '方块', description: '', visibility: 'private', tags: [], typeData: { preview: preview.id } },
  });
  await apiUpload(node.url, cookie, model, 'side.png', png(240, 320, [200, 120, 40]));
  const trashed = await make({
    templateId: '00000000-0000-4000-9000-000000000001',
    title: '旧的书签',
    typeData: { url: 'https://example.org/' },
  });
  await call(node.url, 'DELETE', `/api/resources/${trashed}`, { cookie });

  const pages = [
    ['home', '/', '首页'],
    ['list', '/resources', '全部资源'],
    ['detail-note', `/resources/${note}`, '周报：第 12 周'],
    ['detail-code', `/resources/${snippet}`, '列出大文件'],
    ['detail-files', `/resources/${files}`, '装修资料'],
    ['new-bookmark', '/resources/new/00000000-0000-4000-9000-000000000001', '新建书签'],
    ['edit-note', `/resources/${note}/edit`, '编辑：周报：第 12 周'],
    ['search', '/search?q=%E5%8F%82%E8%80%83', '搜索'],
    ['trash', '/trash', '回收站'],
    ['tags', '/tags', '标签'],
    ['templates', '/admin/templates', '模板'],
    ['users', '/admin/users', '用户'],
    ['file-icons', '/admin/file-icons', '文件图标'],
    ['navigation', '/admin/navigation', '导航'],
    ['storage', '/admin/storage', '存储'],
    ['list-gallery', '/resources?template=00000000-0000-4000-9000-000000000011&view=gallery', '全部资源'],
    ['modules', '/settings/modules', '模块管理'],
    ['api-keys', '/settings/api-keys', 'API 密钥'],
    ['module-docs', '/modules/docs', '文档'],
    ['favorites', '/favorites', '收藏'],
    ['recent', '/recent', '最近打开'],
    ['passwords', '/passwords', '密码与密钥'],
    ['change-password', '/settings/password', '修改密码'],
    ['new-resource', '/resources/new', '新建资源'],
    ['template-edit', '/admin/templates/00000000-0000-4000-9000-000000000001', '编辑模板：书签'],
    ['backup', '/admin/backup', '备份'],
    ['not-found', '/no-such-page', '页面不存在'],
  ];
  for (const [width, height, size, colorScheme] of /** @type {const} */ ([
    [1280, 860, 'desktop', 'light'],
    [390, 844, 'phone', 'light'],
    [1280, 860, 'desktop', 'dark'],
    [390, 844, 'phone', 'dark'],
  ])) {
    const suffix = `${size}-${colorScheme}`;
    const context = await browser.newContext({ viewport: { width, height }, colorScheme });
    const page = await context.newPage();
    await page.goto(node.url);
    await page.getByRole('heading', { name: '登录', exact: true }).waitFor();
    await page.screenshot({ path: join(out, `sign-in-${suffix}.png`), fullPage: true });
    await signIn(page, admin.username, admin.password, admin.displayName);
    for (const [name, path, heading] of pages) {
      await page.goto(new URL(path, node.url).href);
      await page.getByRole('heading', { name: heading, exact: true }).first().waitFor();
      await page.waitForLoadState('networkidle').catch(() => {});
      await page.screenshot({ path: join(out, `${name}-${suffix}.png`), fullPage: true });
    }
    await page.goto(new URL(`/resources/${model}`, node.url).href);
    await page.getByRole('button', { name: '适合窗口' }).waitFor();
    await page.screenshot({ path: join(out, `detail-model-${suffix}.png`), fullPage: true });
    await page.getByRole('button', { name: '全屏查看 side.png' }).click();
    await page.getByRole('dialog', { name: '图片查看器' }).getByRole('img', { name: 'side.png' }).waitFor();
    await page.waitForLoadState('networkidle').catch(() => {});
    await page.screenshot({ path: join(out, `lightbox-${suffix}.png`) });
    if (size === 'phone') {
      await page.goto(node.url);
      await page.getByRole('button', { name: '菜单' }).click();
      await page.screenshot({ path: join(out, `menu-${suffix}.png`) });
      await page.goto(new URL('/resources', node.url).href);
      await page.getByRole('button', { name: '筛选', exact: true }).click();
      await page.screenshot({ path: join(out, `list-filters-${suffix}.png`), fullPage: true });
    } else {
      await page.keyboard.press('Control+k');
      await page.getByRole('dialog', { name: '快速切换' }).getByRole('combobox').fill('周');
      await page.screenshot({ path: join(out, `switcher-${suffix}.png`) });
    }
    await context.close();
  }
} finally {
  await browser.close();
  await node.stop();
}
// A node without accounts opens on registration; its first account's home page is empty.
{
  const fresh = await startNode();
  const b = await launchBrowser();
  try {
    const themes = /** @type {const} */ (['light', 'dark']);
    const contexts = await Promise.all(
      themes.map((colorScheme) => b.newContext({ viewport: { width: 390, height: 844 }, colorScheme })),
    );
    for (const [i, context] of contexts.entries()) {
      const page = await context.newPage();
      await page.goto(fresh.url);
      await page.getByRole('heading', { name: '创建管理员账号' }).waitFor();
      await page.screenshot({ path: join(out, `first-run-phone-${themes[i]}.png`), fullPage: true });
    }
    await apiRegister(fresh.url, admin);
    for (const [i, context] of contexts.entries()) {
      const page = await context.newPage();
      await page.goto(fresh.url);
      await signIn(page, admin.username, admin.password, admin.displayName);
      await page.getByRole('heading', { name: '首页' }).waitFor();
      await page.waitForLoadState('networkidle').catch(() => {});
      await page.screenshot({ path: join(out, `first-home-phone-${themes[i]}.png`), fullPage: true });
      await context.close();
    }
  } finally {
    await b.close();
    await fresh.stop();
  }
}
console.log(`screenshots in ${out}`);
