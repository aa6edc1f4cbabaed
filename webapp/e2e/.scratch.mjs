// scratch: not committed
import { startNode, launchBrowser } from './harness.mjs';
import { call, apiSignIn, signIn } from './accounts.mjs';
const node = await startNode();
const admin = { username: 'root', displayName: '根管理员', password: 'admin-password' };
await call(node.url, 'POST', '/api/auth/register', { body: admin });
const browser = await launchBrowser();
const ctx = await browser.newContext({ viewport: { width: 1280, height: 900 } });
const page = await ctx.newPage();
page.on('console', (m) => console.log('console:', m.type(), m.text()));
await page.goto(node.url + '/tags');
await signIn(page, admin.username, admin.password, admin.displayName);
await page.getByRole('heading', { name: '标签', exact: true }).waitFor();
const create = page.getByRole('main').getByRole('region', { name: '新建标签' });
console.log('region count', await create.count());
console.log('exact', await create.getByLabel('名称', { exact: true }).count(), 'loose', await create.getByLabel('名称').count());
await page.screenshot({ path: '/tmp/web3-shots/tags.png', fullPage: true });
await browser.close();
await node.stop();
