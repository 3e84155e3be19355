// A result list far longer than the rows the till ranks at a time: scrolling
// to its end draws the last rows, the selection can wrap to the last result
// and back, and a search from there starts at the top, in browser mode
// against the real devserver.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSignedInTill, until } from './support.mjs';

const products = 3000;
let till;

before(async () => {
  till = await startSignedInTill('cajero', ['--products', String(products)]);
});

after(async () => {
  await till?.stop();
});

// The rows drawn, as [position in the list, product id].
function drawnRows(page) {
  return page.$eval('.sale-results', (list) => {
    const row = parseFloat(list.querySelector('.sale-results-space').style.height) / Number(list.dataset.count);
    return [...list.querySelectorAll('.sale-row')].map((el) => [
      Math.round(parseFloat(/translateY\(([-\d.]+)px\)/.exec(el.style.transform)[1]) / row),
      el.dataset.product,
    ]);
  });
}

test('the end of a long result list is drawn when scrolled to', async () => {
  const page = await till.browser.context.newPage();
  await page.goto(till.app.url);
  const list = page.locator('.sale-results');
  await list.locator('.sale-row').first().waitFor();
  const count = Number(await list.getAttribute('data-count'));
  assert.ok(count >= products, `${count} results`);

  await list.evaluate((el) => {
    el.scrollTop = el.scrollHeight;
  });
  await until('the last row is drawn', async () => (await drawnRows(page)).some(([at]) => at === count - 1));

  // Up from the top wraps to the last result; Down comes back to the first.
  await list.evaluate((el) => {
    el.scrollTop = 0;
  });
  let firstId;
  await until('the first row is drawn again', async () => {
    firstId = (await drawnRows(page)).find(([at]) => at === 0)?.[1];
    return firstId !== undefined;
  });
  await page.getByLabel('Buscar producto o escanear código').focus();
  await page.keyboard.press('ArrowDown');
  await list.locator(`.sale-row[data-product="${firstId}"][aria-selected="true"]`).waitFor();
  await page.keyboard.press('ArrowUp');
  await until('the last result is selected and drawn', async () => {
    const selected = await list.locator('.sale-row[aria-selected="true"]').getAttribute('data-product').catch(() => null);
    return (await drawnRows(page)).some(([at, id]) => at === count - 1 && id === selected);
  });
  await page.keyboard.press('ArrowDown');
  await list.locator(`.sale-row[data-product="${firstId}"][aria-selected="true"]`).waitFor();

  // A search from far down the list starts at the top, its first result
  // selected and drawn there.
  await page.keyboard.press('ArrowUp');
  await until('the list is at its end', async () => (await list.evaluate((el) => el.scrollTop)) > 0);
  await page.keyboard.type('le');
  await until('the search is drawn from the top', async () => {
    const selected = await list.locator('.sale-row[aria-selected="true"]').getAttribute('data-product').catch(() => null);
    const rows = await drawnRows(page);
    return (await list.evaluate((el) => el.scrollTop)) === 0 && rows.some(([at, id]) => at === 0 && id === selected);
  });
  await page.close();
});
