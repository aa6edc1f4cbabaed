// Steps on the catalogue pages that several browser tests take.
import AxeBuilder from '@axe-core/playwright';
import assert from 'node:assert/strict';

/** @param {import('playwright-core').Page} page */
export const main = (page) => page.getByRole('main');

/**
 * Opens the new-resource page through the sidebar and picks a template.
 * @param {import('playwright-core').Page} page @param {string} template
 */
export async function startNew(page, template) {
  await page.getByRole('navigation').getByRole('link', { name: '新建资源' }).click();
  // The address changes before the page does: a click on the page before would land on its
  // links (home has one per template too).
  await page.getByRole('heading', { name: '新建资源', exact: true }).waitFor();
  await main(page)
    .getByRole('link', { name: new RegExp(`^${template}`) })
    .click();
  await page.getByRole('heading', { name: `新建${template}` }).waitFor();
}

/** @param {import('playwright-core').Page} page @param {string[]} names */
export async function addTags(page, names) {
  const input = main(page).getByLabel('标签', { exact: true });
  for (const name of names) {
    await input.fill(name);
    await input.press('Enter');
  }
}

/**
 * Sends the form with the named button and waits for the page of the given title.
 * @param {import('playwright-core').Page} page @param {string} button @param {string} title
 */
export async function submitAndWaitForPage(page, button, title) {
  await main(page).getByRole('button', { name: button }).click();
  await page.getByRole('heading', { name: title, exact: true }).waitFor();
}

/**
 * Waits until the resource list shows exactly these titles, in this order.
 * @param {import('playwright-core').Page} page @param {string[]} expected
 */
export async function listShows(page, expected) {
  await page.waitForFunction(
    (want) =>
      JSON.stringify(
        Array.from(
          /** @type {any} */ (globalThis).document.querySelectorAll('main .resource-title'),
          (/** @type {any} */ el) => el.textContent,
        ),
      ) === JSON.stringify(want),
    expected,
  );
}

/**
 * Clears the list's filters and waits for the form that has none: the address changes first,
 * and what is typed into the form before it is replaced would be lost.
 * @param {import('playwright-core').Page} page
 */
export async function clearFilters(page) {
  const clear = main(page).getByRole('search').getByRole('button', { name: '清除筛选' });
  await clear.click();
  await clear.waitFor({ state: 'detached' });
  assert.equal(new URL(page.url()).search, '');
}

/** @param {import('playwright-core').Page} page @param {string} label */
export const detailValue = (page, label) =>
  main(page)
    .locator('.field-row')
    .filter({ has: page.getByRole('term').getByText(label, { exact: true }) })
    .getByRole('definition');

/**
 * The serious and critical findings of axe on the page as it is now, one entry a rule.
 * @param {import('playwright-core').Page} page
 */
export async function seriousAxeFindings(page) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => ({ rule: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }));
}
