// A cashier signs in as "cajero" on a new till through the sign-in form and
// rings up sales in browser mode against the real devserver: by name,
// by a scanner burst while a button has the keyboard, a weighed product, a
// mixed payment; then without a connection, and the queued sale reaching the
// server once when it comes back. Screenshots at the smallest and the largest
// screen go to build/<dir>/e2e-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { machineOnline, recordPrints, scannerBurst, screenSizes as sizes, shootAtSizes as shoot, startNewTill, until } from './support.mjs';

let till;
let server;
let app;
let browser;

before(async () => {
  till = await startNewTill();
  ({ server, app, browser } = till);
});

after(async () => {
  await till?.stop();
});

async function dev(path, init = {}) {
  const res = await fetch(`${server.baseUrl}/__dev/${path}`, {
    ...init,
    headers: { 'Content-Type': 'application/json' },
  });
  assert.ok(res.ok, `${path}: ${res.status}`);
  return res.headers.get('content-type')?.includes('json') ? res.json() : null;
}

test('a cashier sells by name, scanner, scale and mixed payment, then offline', async () => {
  const page = await browser.context.newPage();
  await page.setViewportSize(sizes[0]);
  // The browser's print dialog is the platform's; record what it would print.
  await recordPrints(page);
  await page.goto(app.url);

  // Signing in as "cajero", who has one branch, opens the sale screen.
  await page.getByLabel('Usuario o correo').fill('cajero');
  await page.getByLabel('Contraseña').fill('demo1234');
  await page.keyboard.press('Enter');
  const search = page.getByLabel('Buscar producto o escanear código');
  await search.waitFor();
  await until('the search field has the keyboard', () => search.evaluate((el) => el === document.activeElement));
  const cart = page.locator('.sale-cart-lines');
  const rows = page.locator('.sale-results .sale-row');
  await rows.first().waitFor();
  assert.ok((await rows.count()) < 60, 'only the rows that show are drawn');

  // By name: the first result is selected and Enter adds it.
  await page.keyboard.type('leche entera', { delay: 40 });
  await page.getByText('resultado', { exact: false }).filter({ hasText: '“leche entera”' }).waitFor();
  await page.keyboard.press('Enter');
  await cart.getByText('Leche entera 1 L').waitFor();
  assert.equal(await search.inputValue(), '', 'an add empties the search');

  // A scanner burst (10 ms apart) while a payment button has the keyboard:
  // the keys reach the search, Enter adds the product, the button stays unpressed.
  const debit = page.locator('.sale-methods [data-method="debito"]');
  await debit.focus();
  await scannerBurst(page, '7800001200019');
  await cart.getByText('Bebida Cola 1,5 L').waitFor();
  assert.equal(await debit.getAttribute('aria-pressed'), 'false');
  assert.equal(await page.locator('.sale-methods [data-method="efectivo"]').getAttribute('aria-pressed'), 'true');

  // A weighed product asks for the amount on the scale.
  await until('the search field has the keyboard again', () => search.evaluate((el) => el === document.activeElement));
  await page.keyboard.type('marraqueta', { delay: 40 });
  await page.keyboard.press('Enter');
  const weight = page.getByRole('dialog', { name: 'Monto de la pesa' });
  const amount = weight.getByLabel('Monto a cobrar ($)');
  await until('the amount field has the keyboard', () => amount.evaluate((el) => el === document.activeElement));
  await page.keyboard.type('1500');
  await weight.getByText('≈ 0,655 kg').waitFor();
  await shoot(page, 'sale-weight');
  await page.keyboard.press('Enter');
  await cart.getByText('Pesa · 0,655 kg · $1.500').waitFor();
  const total = page.getByTestId('sale-total');
  assert.equal(await total.innerText(), '$4.540');
  await shoot(page, 'sale-cart');

  // Mixed: 2000 in cash, the rest by debit card.
  await page.locator('.sale-methods [data-method="otro"]').click();
  const mixed = page.getByRole('dialog', { name: 'Pago mixto' });
  await mixed.waitFor();
  await mixed.getByLabel('Efectivo').fill('2000');
  await mixed.locator('.mixed-row', { has: page.getByLabel('Débito') }).getByRole('button', { name: 'Resto' }).click();
  await mixed.getByText('Suma $4.540 · completo').waitFor();
  await shoot(page, 'sale-mixed');
  await mixed.getByRole('button', { name: 'Confirmar venta' }).click();

  await cart.getByText('Agregá productos.', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'Reimprimir ticket' }).waitFor();
  await until('the receipt went to the print dialog', () => page.evaluate(() => window.__printed.length === 1));
  const receipt = await page.evaluate(() => window.__printed[0]);
  assert.match(receipt, /^Pago: Mixto \(Efectivo \$2\.000/m, 'the payment line, cut to the paper');
  assert.match(receipt, /^TOTAL +\$4\.540$/m);
  let sales = (await dev('sales')).sales;
  assert.equal(sales.length, 1);
  assert.equal(sales[0].submissions, 1);
  assert.equal(sales[0].paymentMethod, 'otro');
  assert.deepEqual(sales[0].items.map((i) => i.productId).sort(), ['prod-001', 'prod-008', 'prod-015']);

  // Offline: the server drops every call and the machine reports no network.
  await dev('faults', { method: 'POST', body: JSON.stringify({ method: '*', path: '/api/*', dropBeforeCommit: true }) });
  await machineOnline(page, false);
  const header = page.locator('.sale-header');
  await header.getByText('Sin conexión').waitFor();
  await until('the search field has the keyboard', () => search.evaluate((el) => el === document.activeElement));
  await scannerBurst(page, '7800001200033');
  await cart.getByText('Agua mineral sin gas 1,6 L').waitFor();
  await page.keyboard.press('F3');
  await header.getByText('1 pend.').waitFor();
  await cart.getByText('Agregá productos.', { exact: false }).waitFor();
  await until('the provisional receipt was printed', () => page.evaluate(() => window.__printed.length === 2));
  const provisional = await page.evaluate(() => window.__printed[1]);
  assert.match(provisional, /Folio: 9000001/);
  assert.match(provisional, /\*\* Pendiente sync \*\*/);
  await shoot(page, 'sale-offline');

  // The stock badges follow an offline sale at once: the last 5 of a product
  // ("Poco") sold leave it "Sin stock", before the server hears of it.
  const queque = rows.filter({ hasText: 'Queque de vainilla' });
  await until('the search field has the keyboard', () => search.evaluate((el) => el === document.activeElement));
  await page.keyboard.type('queque', { delay: 40 });
  await queque.getByText('Poco', { exact: true }).waitFor();
  await search.fill('');
  const quequeLine = cart.locator('.cart-line', { hasText: 'Queque de vainilla' });
  for (let i = 1; i <= 5; i++) {
    await scannerBurst(page, '7800001200194');
    await quequeLine.getByText(`× ${i}`, { exact: false }).waitFor();
  }
  await page.keyboard.press('F3');
  await header.getByText('2 pend.').waitFor();
  await until('the search field has the keyboard', () => search.evaluate((el) => el === document.activeElement));
  await page.keyboard.type('queque', { delay: 40 });
  await queque.getByText('Sin stock', { exact: true }).waitFor();
  assert.match(await queque.first().getAttribute('class'), /sale-row-out/);
  await search.fill('');

  // Back online: the queued sale is delivered, once.
  await dev('faults', { method: 'DELETE' });
  await machineOnline(page, true);
  await header.getByText('Sin conexión').waitFor({ state: 'detached' });
  await header.getByText('pend.', { exact: false }).waitFor({ state: 'detached', timeout: 20000 });
  sales = (await dev('sales')).sales;
  assert.equal(sales.length, 3);
  assert.equal(sales.find((s) => s.items.some((i) => i.productId === 'prod-019'))?.items[0].quantity, 5);
  for (const s of sales) assert.equal(s.submissions, 1, `${s.clientSaleId} registered once`);
  await page.close();
});
