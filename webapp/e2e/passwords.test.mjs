// Passwords as a person meets them: the keyring created and unlocked with a passphrase, a login
// whose password is sealed in the browser, revealed, changed and taken back from its history,
// vaults created, deleted and re-keyed, a browser's CSV export imported, and the keyring locking
// itself after 15 minutes. Every journey watches what the browser sends: no password may reach
// the node in the clear.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { test } from 'node:test';
import { apiCreateResource, apiRegister, call, signIn } from './accounts.mjs';
import { allowHttpNotes, watchConsole, withNodeAndBrowser } from './harness.mjs';
import { main, startNew, submitAndWaitForPage } from './pages.mjs';

const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
const PASSPHRASE = 'correct horse battery';
const LOGIN_TEMPLATE = '00000000-0000-4000-9000-000000000010';
let cookie = '';

const ready = withNodeAndBrowser({
  async setup(node) {
    cookie = await apiRegister(node.url, admin);
  },
});

/**
 * A signed-in page whose every request body is kept, to show afterwards that none carried a
 * password in the clear (raw, or escaped as a JSON string).
 * @param {{ clock?: boolean }} [options]  install Playwright's clock before the app loads
 */
async function openWatched(options = {}) {
  const { node, browser } = ready();
  const context = await browser.newContext({ permissions: ['clipboard-read', 'clipboard-write'] });
  const page = await context.newPage();
  /** @type {string[]} */
  const sent = [];
  context.on('request', (req) => {
    sent.push(req.url());
    const body = req.postData();
    if (body) sent.push(body);
  });
  // The first visit finds no keyring on the node yet.
  allowHttpNotes(watchConsole(page), [[404, '/api/vault-keys']]);
  if (options.clock) await page.clock.install();
  await page.goto(node.url);
  await signIn(page, admin.username, admin.password, admin.displayName);
  /** @param {string[]} secrets */
  const assertNeverSent = (secrets) => {
    for (const secret of secrets) {
      const escaped = JSON.stringify(secret).slice(1, -1);
      const leaks = sent.filter((s) => s.includes(secret) || s.includes(escaped));
      assert.deepEqual(leaks, [], `"${secret}" reached the node in the clear`);
    }
  };
  return { node, context, page, sent, assertNeverSent };
}

/** @param {import('playwright-core').Page} page */
async function toPasswordsPage(page) {
  await page.getByRole('navigation').getByRole('link', { name: '密码与密钥' }).click();
  await page.getByRole('heading', { name: '密码与密钥', exact: true }).waitFor();
}

/** @param {import('playwright-core').Page} page */
const unlockedNote = (page) => main(page).getByText('密钥环已解锁，15 分钟后自动锁定。');

/**
 * Creates the keyring on the first visit, unlocks it on later ones.
 * @param {import('playwright-core').Page} page
 */
async function openKeyring(page) {
  await toPasswordsPage(page);
  const create = main(page).getByRole('heading', { name: '创建密钥环' });
  const unlock = main(page).getByRole('heading', { name: '解锁密钥环' });
  await create.or(unlock).waitFor();
  if (await create.isVisible()) {
    await main(page).getByLabel('口令', { exact: true }).fill(PASSPHRASE);
    await main(page).getByLabel('再次输入口令', { exact: true }).fill(PASSPHRASE);
    await main(page).getByRole('button', { name: '创建密钥环' }).click();
  } else {
    await main(page).getByLabel('口令', { exact: true }).fill(PASSPHRASE);
    await main(page).getByRole('button', { name: '解锁', exact: true }).click();
  }
  await unlockedNote(page).waitFor();
}

/**
 * Files a login through the form with the keyring open; answers the page's address.
 * @param {import('playwright-core').Page} page @param {string} title @param {string} password
 */
async function newLogin(page, title, password) {
  await startNew(page, '登录');
  await main(page).getByLabel('标题', { exact: true }).fill(title);
  await main(page).getByLabel('用户名', { exact: true }).fill('alice');
  await main(page).getByLabel('密码', { exact: true }).fill(password);
  await submitAndWaitForPage(page, '创建资源', title);
  return page.url();
}

/** The revealed value of the stored password. @param {import('playwright-core').Page} page */
async function revealed(page) {
  await main(page).getByRole('button', { name: '显示密码', exact: true }).click();
  const shown = main(page).locator('.secret-value > .secret-line code.revealed');
  await shown.waitFor();
  const text = await shown.textContent();
  await main(page).getByRole('button', { name: '隐藏密码', exact: true }).click();
  return text;
}

/** The stored envelope of a resource's password, as the node holds it. @param {string} base @param {string} id */
async function storedPassword(base, id) {
  const res = await call(base, 'GET', `/api/resources/${id}`, { cookie });
  assert.equal(res.status, 200);
  return res.body.typeData.password;
}

test('a login: keyring created, password sealed on save, revealed after reload and unlock, changed twice and taken back', async () => {
  const { node, page, assertNeverSent } = await openWatched();
  await openKeyring(page);
  const first = 'Fjord-lantern-417';
  const url = await newLogin(page, '邮箱', first);
  const id = url.split('/').at(-1) ?? '';
  const stored = await storedPassword(node.url, id);
  assert.equal(stored.v, 3);
  assert.match(stored.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);

  // A reload forgets the keyring: revealing asks for the passphrase first.
  await page.reload();
  await page.getByRole('heading', { name: '邮箱', exact: true }).waitFor();
  await main(page).getByRole('button', { name: '显示密码', exact: true }).click();
  await main(page)
    .getByRole('link', { name: /先到“密码与密钥”页解锁/ })
    .first()
    .click();
  await main(page).getByLabel('口令', { exact: true }).fill(PASSPHRASE);
  await main(page).getByRole('button', { name: '解锁', exact: true }).click();
  await unlockedNote(page).waitFor();
  await page.goBack();
  await page.getByRole('heading', { name: '邮箱', exact: true }).waitFor();
  assert.equal(await revealed(page), first);

  // A change in the edit form, then one on the page with the generator.
  const second = 'Quartz-meadow-902';
  await main(page).getByRole('link', { name: '编辑', exact: true }).click();
  const next = main(page).getByLabel('新的密码', { exact: true });
  await next.fill(second);
  assert.match(
    await next.evaluate(
      (el) => el.ownerDocument.getElementById(el.getAttribute('aria-describedby') ?? '')?.textContent,
    ),
    /^强度：/,
  );
  await submitAndWaitForPage(page, '保存资源', '邮箱');
  assert.equal(await revealed(page), second);

  await main(page).getByRole('button', { name: '设置密码', exact: true }).click();
  await main(page).getByRole('button', { name: '生成', exact: true }).click();
  const third = await main(page).getByLabel('新的密码', { exact: true }).inputValue();
  assert.equal(third.length, 20);
  await main(page).getByRole('button', { name: '保存', exact: true }).click();
  await main(page).getByText('已保存密码。').waitFor();
  assert.equal(await revealed(page), third);

  // The history holds both earlier values, newest first; the first is taken back.
  await main(page).getByText('密码的历史').click();
  const rows = main(page).locator('.password-history li');
  await rows.nth(1).waitFor();
  assert.equal(await rows.count(), 2);
  for (const [i, value] of [
    [0, second],
    [1, first],
  ]) {
    await rows
      .nth(Number(i))
      .getByRole('button', { name: /^显示 .* 替换的密码$/ })
      .click();
    assert.equal(await rows.nth(Number(i)).locator('code.revealed').textContent(), value);
  }
  await rows
    .nth(1)
    .getByRole('button', { name: /^恢复 / })
    .click();
  assert.equal(await main(page).getByLabel('新的密码', { exact: true }).inputValue(), first);
  await main(page).getByRole('button', { name: '保存', exact: true }).click();
  await main(page).getByText('已保存密码。').waitFor();
  assert.equal(await revealed(page), first);
  await rows.nth(2).waitFor();
  assert.equal(await rows.count(), 3);

  assertNeverSent([first, second, third, PASSPHRASE]);
});

/** Random bytes in standard base64. @param {number} n */
const b64 = (n) => randomBytes(n).toString('base64');

test('vaults: created with a key, refused deletion while in use with the count, deleted once empty; the default re-keyed with progress and report', async () => {
  const { node, page, assertNeverSent } = await openWatched();
  await openKeyring(page);
  const vaults = main(page).getByRole('region', { name: '分组密钥' });

  // Two new vaults; each gets a key in the keyring at once.
  for (const name of ['工作', '旅行']) {
    await vaults.getByLabel('名称', { exact: true }).fill(name);
    await vaults.getByRole('button', { name: '新建分组' }).click();
    await vaults.getByText(`已新建分组“${name}”，密钥已放进密钥环。`).waitFor();
    await vaults
      .getByRole('listitem')
      .filter({ hasText: `${name}：已导入` })
      .waitFor();
  }
  const listed = await call(node.url, 'GET', '/api/vaults', { cookie });
  const work = listed.body.find((/** @type {any} */ v) => v.name === '工作');

  // A resource sealed (by another client) against 工作 keeps it from being deleted.
  const envelope = { v: 3, vaultId: work.id, iv: b64(12), ct: b64(32), at: '2026-01-01T00:00:00Z' };
  await apiCreateResource(node.url, cookie, {
    templateId: LOGIN_TEMPLATE,
    title: '公司邮箱',
    typeData: { password: envelope },
  });
  allowHttpNotes(watchConsole(page), [[409, `/api/vaults/${work.id}`]]);
  await vaults.getByRole('button', { name: '删除分组“工作”' }).click();
  await page.getByRole('dialog').getByRole('button', { name: '删除', exact: true }).click();
  await vaults.getByText('这个分组里还有 1 个密码，不能删除。').waitFor();
  await vaults.getByRole('button', { name: '删除分组“旅行”' }).click();
  await page.getByRole('dialog').getByRole('button', { name: '删除', exact: true }).click();
  await vaults.getByText('已删除分组“旅行”。').waitFor();
  await vaults.getByRole('listitem').filter({ hasText: '旅行' }).waitFor({ state: 'detached' });

  // Re-keying the default vault re-seals what it holds; the password still opens afterwards.
  const password = 'Harbor-saffron-33';
  await newLogin(page, '银行', password);
  const id = page.url().split('/').at(-1) ?? '';
  const before = await storedPassword(node.url, id);
  const bundleBefore = await call(node.url, 'GET', '/api/vault-keys', { cookie });
  await toPasswordsPage(page);
  await vaults.getByRole('button', { name: '更换分组“默认”的密钥' }).click();
  await page.getByRole('dialog').getByRole('button', { name: '更换密钥', exact: true }).click();
  await vaults.getByText(/^已更换“默认”的密钥，重新加密了 \d+ 个密码。$/).waitFor();
  const after = await storedPassword(node.url, id);
  assert.equal(after.vaultId, before.vaultId);
  assert.equal(after.at, before.at);
  assert.notEqual(after.ct, before.ct);
  const bundleAfter = await call(node.url, 'GET', '/api/vault-keys', { cookie });
  assert.notEqual(bundleAfter.body.ct, bundleBefore.body.ct);
  assert.deepEqual(await storedPassword(node.url, (await findTitled(node.url, '公司邮箱')).id), envelope);

  await page.goBack();
  await page.getByRole('heading', { name: '银行', exact: true }).waitFor();
  assert.equal(await revealed(page), password);
  assertNeverSent([password, PASSPHRASE]);
});

/** @param {string} base @param {string} title */
async function findTitled(base, title) {
  const res = await call(base, 'GET', `/api/resources?templateId=${LOGIN_TEMPLATE}&limit=200`, { cookie });
  const found = res.body.find((/** @type {any} */ r) => r.title === title);
  assert.ok(found, `no resource titled ${title}`);
  return found;
}

test('CSV import: a preview of what is imported and skipped, then the counts; every password sealed', async () => {
  const { node, page, assertNeverSent } = await openWatched();
  await openKeyring(page);
  const csv = [
    'name,url,username,password',
    '论坛,https://forum.example/login,bob,Cobalt-river-5521',
    ',https://shop.example/,carol,Maple-engine-8810',
    '空的,https://empty.example/,dave,',
    '论坛,https://forum.example/login,bob,Cobalt-river-5521',
  ].join('\n');
  const region = main(page).getByRole('region', { name: '导入浏览器导出的密码' });
  await region
    .getByLabel('CSV 文件')
    .setInputFiles({ name: 'export.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
  await region.getByText('将导入 2 条登录，跳过 2 行。').waitFor();
  const preview = region.getByRole('table', { name: '将导入的登录' });
  assert.deepEqual(await preview.locator('tbody th').allTextContents(), ['论坛', 'shop.example']);
  await region.getByRole('button', { name: '导入 2 条' }).click();
  await region.getByText('已导入 2 条，跳过 2 行，失败 0 条。').waitFor();

  const imported = await findTitled(node.url, 'shop.example');
  assert.equal(imported.typeData.username, 'carol');
  assert.equal((await storedPassword(node.url, imported.id)).v, 3);
  assertNeverSent(['Cobalt-river-5521', 'Maple-engine-8810', PASSPHRASE]);
});

test('idle lock: the clipboard is emptied 30 s after a copy, and the keyring locks 15 minutes after unlocking however busy the user is', async () => {
  const { page, assertNeverSent } = await openWatched({ clock: true });
  await openKeyring(page);
  const password = 'Velvet-comet-6408';
  await newLogin(page, '路由器', password);

  await main(page).getByRole('button', { name: '复制密码', exact: true }).click();
  await main(page).getByText('已复制，30 秒后清空剪贴板。').waitFor();
  const clipboard = () => page.evaluate(() => /** @type {any} */ (globalThis).navigator.clipboard.readText());
  assert.equal(await clipboard(), password);
  await page.clock.fastForward('00:31');
  await page.waitForFunction(async () => (await /** @type {any} */ (globalThis).navigator.clipboard.readText()) === '');

  // Busy for almost the whole time: still open, then locked at 15 minutes.
  await page.clock.fastForward('13:00');
  assert.equal(await revealed(page), password);
  await page.clock.fastForward('01:30');
  await main(page).getByRole('button', { name: '显示密码', exact: true }).click();
  await main(page)
    .getByRole('link', { name: /先到“密码与密钥”页解锁/ })
    .first()
    .waitFor();
  await toPasswordsPage(page);
  await main(page).getByRole('heading', { name: '解锁密钥环' }).waitFor();
  assertNeverSent([password, PASSPHRASE]);
});
