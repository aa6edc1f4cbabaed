// The administrator's backup page: downloading a passphrase-sealed backup that Debian's age
// opens, and automatic backups into a folder outside the data directory.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { apiSignIn, assertOnlyExpected, call, fieldError, openPage, signIn } from './accounts.mjs';
import { withNodeAndBrowser } from './harness.mjs';
import { main } from './pages.mjs';

const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
const PASSPHRASE = '一个足够长的备份口令';

// The node's home folder, so that the page can suggest a folder in it.
const scratch = mkdtempSync(join(tmpdir(), 'tw-e2e-backup-'));
const home = join(scratch, 'home');
const documents = join(home, 'Documents');
mkdirSync(documents, { recursive: true });
after(() => rmSync(scratch, { recursive: true, force: true }));

const ready = withNodeAndBrowser({
  env: { HOME: home },
  async setup(node) {
    const res = await call(node.url, 'POST', '/api/auth/register', { body: admin });
    assert.equal(res.status, 201, JSON.stringify(res.body));
    await apiSignIn(node.url, admin.username, admin.password);
  },
});

/**
 * Runs a program on a terminal (age asks for passphrases only there), typing `answer` once
 * `prompt` shows; resolves with its exit status and output.
 * @param {string[]} argv @param {string} prompt @param {string} answer
 * @returns {Promise<{ code: number | null, output: string }>}
 */
function runOnTerminal(argv, prompt, answer) {
  const quoted = argv.map((a) => `'${a.replaceAll("'", `'\\''`)}'`).join(' ');
  const child = spawn('script', ['-qec', quoted, '/dev/null'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let output = '';
  let typed = false;
  const onData = (/** @type {Buffer} */ chunk) => {
    output += chunk.toString('utf8');
    if (!typed && output.includes(prompt)) {
      typed = true;
      child.stdin.write(`${answer}\n`);
    }
  };
  child.stdout.on('data', onData);
  child.stderr.on('data', onData);
  return new Promise((done) => {
    child.on('exit', (code) => {
      child.stdin.destroy();
      done({ code, output });
    });
  });
}

/** @param {string} cmd @param {string[]} args @returns {Promise<{ code: number | null, out: string }>} */
function run(cmd, args) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (c) => (out += c));
  child.stderr.on('data', (c) => (out += c));
  return new Promise((done) => child.on('exit', (code) => done({ code, out })));
}

/** @param {string} archive @returns {Promise<string[]>} the names in a tar archive */
async function tarNames(archive) {
  const listed = await run('tar', ['-tf', archive]);
  assert.equal(listed.code, 0, listed.out);
  return listed.out.trim().split('\n');
}

test('an administrator downloads a backup that age opens with the passphrase', async () => {
  const { node, browser } = ready();
  const { page } = await openPage(browser, new URL('/admin/backup', node.url).href);
  await signIn(page, admin.username, admin.password, admin.displayName);
  const form = main(page).getByRole('form', { name: '下载备份' });
  await form.waitFor();

  await form.getByLabel('口令', { exact: true }).fill('九个字九个字九个字');
  await form.getByLabel('再输一次口令').fill('九个字九个字九个字');
  await form.getByRole('button', { name: '下载备份' }).click();
  assert.match(await fieldError(form.getByLabel('口令', { exact: true })), /^口令至少 10 个字/);
  await form.getByLabel('口令', { exact: true }).fill(PASSPHRASE);
  await form.getByLabel('再输一次口令').fill(`${PASSPHRASE}！`);
  await form.getByRole('button', { name: '下载备份' }).click();
  assert.match(await fieldError(form.getByLabel('再输一次口令')), /^两次输入不一样/);

  await form.getByLabel('再输一次口令').fill(PASSPHRASE);
  const downloading = page.waitForEvent('download');
  await form.getByRole('button', { name: '下载备份' }).click();
  // The count of bytes received shows while the node writes the file.
  await form
    .getByRole('status')
    .filter({ hasText: /^已收到 / })
    .waitFor();
  const download = await downloading;
  assert.match(download.suggestedFilename(), /^tarnwick-\d{8}-\d{4}\.twbackup$/);
  const file = join(scratch, download.suggestedFilename());
  await download.saveAs(file);
  await form.getByRole('status').getByText(`已下载 ${download.suggestedFilename()}`, { exact: false }).waitFor();

  const tar = `${file}.tar`;
  const opened = await runOnTerminal(['age', '-d', '-o', tar, file], 'Enter passphrase', PASSPHRASE);
  assert.equal(opened.code, 0, opened.output);
  const names = await tarNames(tar);
  assert.deepEqual(names.slice(0, 2), ['manifest.json', 'node.db']);
  await page.close();
});

test('an administrator switches on automatic backups, runs one, keeps fewer and switches them off', async () => {
  const { node, browser } = ready();
  const { page, errors } = await openPage(browser, new URL('/admin/backup', node.url).href);
  await signIn(page, admin.username, admin.password, admin.displayName);
  const facts = main(page).getByRole('definition');
  const form = main(page).getByRole('form', { name: '开启自动备份' });
  await form.waitFor();
  await facts.getByText('未开启', { exact: true }).waitFor();

  // A folder inside the data directory is refused with the node's reason.
  await form.getByLabel('备份文件夹（完整路径）').fill(node.dataDir);
  await form.getByLabel('口令', { exact: true }).fill(PASSPHRASE);
  await form.getByLabel('再输一次口令').fill(PASSPHRASE);
  await form.getByRole('button', { name: '开启自动备份' }).click();
  await form.getByRole('alert').getByText('不能放在数据目录里面 —— 那样硬盘坏了备份也一起没了').waitFor();

  // The suggested folder in the home folder.
  await form.getByRole('group', { name: '可选的文件夹' }).getByRole('button', { name: documents }).click();
  assert.equal(await form.getByLabel('备份文件夹（完整路径）').inputValue(), documents);
  await form.getByLabel('保留份数').fill('2');
  await form.getByRole('button', { name: '开启自动备份' }).click();
  await facts.getByText('已开启', { exact: true }).waitFor({ timeout: 120_000 });
  await facts.getByText(/检查完好/).waitFor();
  const autos = () => readdirSync(documents).filter((n) => /^tarnwick-auto-\d{8}-\d{6}\.twbackup$/.test(n));
  assert.equal(autos().length, 1);
  assert.equal(readdirSync(documents).filter((n) => n.startsWith('tarnwick-backup-key-')).length, 1);

  await main(page).getByRole('button', { name: '立即备份' }).click();
  await main(page).getByRole('status').getByText('备份已完成。').waitFor({ timeout: 120_000 });

  const keep = main(page).getByRole('form', { name: '保留份数' });
  await keep.getByLabel('保留份数').fill('1');
  await keep.getByRole('button', { name: '保存份数' }).click();
  await main(page).getByRole('status').getByText('已保存。').waitFor();
  await main(page).getByRole('button', { name: '立即备份' }).click();
  await main(page).getByRole('status').getByText('备份已完成。').waitFor({ timeout: 120_000 });
  assert.equal(autos().length, 1);

  const check = main(page).getByRole('form', { name: '检查最新的备份' });
  await check.getByLabel('口令', { exact: true }).fill('不是这个口令不是这个口令');
  await check.getByRole('button', { name: '检查' }).click();
  await check.getByRole('alert').getByText('口令不对,或者钥匙文件坏了').waitFor();
  await check.getByLabel('口令', { exact: true }).fill(PASSPHRASE);
  await check.getByRole('button', { name: '检查' }).click();
  await check.getByRole('alert').waitFor({ state: 'detached' });
  await facts.getByText(/检查完好/).waitFor();

  await main(page).getByRole('button', { name: '关闭自动备份' }).click();
  await facts.getByText('未开启', { exact: true }).waitFor();
  await main(page).getByRole('form', { name: '重新开启（会生成新的钥匙）' }).waitFor();
  assert.equal(autos().length, 1);
  // The session check before signing in, the refused folder and the wrong passphrase.
  assertOnlyExpected(errors, [
    [401, '/api/auth/me'],
    [400, '/api/backup/auto'],
    [400, '/api/backup/auto/verify'],
  ]);
  await page.close();
});
