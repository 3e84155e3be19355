// The back-office screens as a cashier uses them, in browser mode against the
// devserver: return a line of a sale made a moment before on the sale screen, record an own
// consumption and a cash expense, complete a pick-up order with its code.
// Screenshots of each screen go to build/.../e2e-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { recordPrints, scannerBurst, screenSizes as sizes, shootAtSizes as shoot, startSignedInTill, until } from './support.mjs';

let till;
let server;
let app;
let browser;
let token;

before(async () => {
  till = await startSignedInTill('cajero');
  ({ server, app, browser, token } = till);
});

after(async () => {
  await till?.stop();
});

test('returns, own consumption, expenses and orders as a cashier uses them', async () => {
  const page = await browser.context.newPage();
  await page.setViewportSize(sizes[0]);
  await recordPrints(page, '[data-slot="returns"] .print-area');
  await page.goto(app.url);
  const nav = page.getByRole('navigation', { name: 'Pantallas' });
  await nav.waitFor();
  const tab = (name) => nav.getByRole('button', { name, exact: true }).click();

  // ---- Venta: a sale made a moment before on the sale screen, scanned and paid in cash (F3).
  const scan = page.getByLabel('Buscar producto o escanear código');
  for (const code of ['7800001200019', '7800001200019', '7800001200019', '7800001200088']) {
    await scan.click();
    await page.keyboard.type(code, { delay: 10 });
    await page.keyboard.press('Enter');
    await until('the scan was added', async () => (await scan.inputValue()) === '');
  }
  await page.locator('.sale-cart-lines').getByText('Leche entera 1 L').waitFor();
  await page.keyboard.press('F3');
  let sale;
  await until('the server has the sale', async () => {
    const listed = (await server.request('GET', '/api/sales?branchId=br-centro', undefined, token)).json;
    sale = listed.find((s) => s.items.length === 2 && s.items.some((i) => i.productId === 'prod-001' && i.quantity === 3));
    return sale !== undefined;
  });
  const ticket = String(sale.ticketNumber);
  // Its receipt went to the print dialog (the returns print area was empty then).
  await until('the sale was printed', () => page.evaluate(() => window.__printed.length === 1));

  // ---- Devoluciones: find it by number, return every unit of one line, reprint the rest.
  await tab('Devoluciones');
  const returns = page.locator('[data-slot="returns"]');
  const search = returns.getByLabel('Buscar venta');
  await until('the search field has the keyboard', () => search.evaluate((el) => el === document.activeElement));
  await page.keyboard.type(ticket, { delay: 40 });
  const row = returns.locator('.returns-row', { hasText: `#${ticket}` });
  await row.waitFor();
  await row.click();
  const line = returns.locator('.list-row', { hasText: 'Bebida Cola 1,5 L' });
  await line.getByText('$1.890 · 3/3').waitFor();
  await shoot(page, 'returns');
  await line.getByRole('button', { name: 'Devolver' }).click();
  const dialog = page.getByRole('dialog', { name: 'Devolver producto' });
  await dialog.getByText('Cantidad (máx. 3)').waitFor();
  assert.equal(await dialog.getByRole('button', { name: '4', exact: true }).isDisabled(), true);
  await dialog.getByRole('button', { name: 'Todas' }).click();
  await until('Todas is chosen', async () => (await dialog.getByLabel('Cantidad a devolver').inputValue()) === '3');
  await shoot(page, 'returns-dialog');
  await dialog.getByRole('button', { name: 'Confirmar' }).click();
  await returns.getByText('Devolución registrada').waitFor();
  await line.getByText('$1.890 · 0/3').waitFor();
  const listed = (await server.request('GET', '/api/sales?branchId=br-centro', undefined, token)).json;
  assert.equal(listed.find((s) => s.id === sale.id).items.find((i) => i.productId === 'prod-001').returnedQuantity, 3);
  await returns.getByRole('button', { name: 'Reimprimir boleta' }).click();
  await until('the copy was printed', () => page.evaluate(() => window.__printed.length === 2));
  const copy = await page.evaluate(() => window.__printed[1]);
  assert.match(copy, /\(COPIA\)/);
  assert.doesNotMatch(copy, /Bebida Cola/);
  assert.match(copy, /Leche entera 1 L/);

  // ---- Consumo: search, choose, quantity and reason.
  await tab('Consumo');
  const consumption = page.locator('[data-slot="consumption"]');
  const find = consumption.getByLabel('Buscar producto');
  await until('the search field has the keyboard', () => find.evaluate((el) => el === document.activeElement));
  await page.keyboard.type('agua mineral sin', { delay: 30 });
  const result = consumption.getByRole('button', { name: /Agua mineral sin gas 1,6 L/ });
  await result.click();
  await consumption.getByLabel('Cantidad').fill('2');
  await consumption.getByLabel('Motivo (opcional)').fill('Muestra para degustación');
  await shoot(page, 'consumption');
  await consumption.getByRole('button', { name: 'Registrar consumo' }).click();
  await consumption.getByText('Consumo registrado: Agua mineral sin gas 1,6 L').waitFor();
  const consumptions = (await server.request('GET', '/__dev/consumptions')).json.consumptions;
  assert.equal(consumptions.length, 1);
  assert.equal(consumptions[0].note, 'Muestra para degustación');
  assert.deepEqual(consumptions[0].items, [{ productId: 'prod-003', quantity: 2 }]);
  // A scanner burst with the keyboard in no field selects the product it codes.
  await consumption.getByRole('heading', { name: 'Consumo propio' }).click();
  await scannerBurst(page, '7800001200088');
  await consumption.getByRole('heading', { name: 'Leche entera 1 L' }).waitFor();

  // ---- Gastos: the amount keeps its digits; the list shows the new expense.
  await tab('Gastos');
  const expenses = page.locator('[data-slot="expenses"]');
  const amount = expenses.getByLabel('Monto (CLP) *');
  await amount.click();
  await page.keyboard.type('4.000');
  await until('only digits stay', async () => (await amount.inputValue()) === '4000');
  await expenses.getByLabel('Motivo *').fill('Uber para ir a buscar mercadería');
  await expenses.getByRole('button', { name: 'Registrar gasto' }).click();
  await expenses.getByText('Gasto de $4.000 registrado. El dueño fue notificado.').waitFor();
  await expenses.locator('.list-row', { hasText: 'Uber para ir a buscar mercadería' }).getByText('$4.000').waitFor();
  await shoot(page, 'expenses');

  // ---- Pedidos: a pick-up order ready for collection, completed with the customer's code.
  await tab('Pedidos');
  const orders = page.locator('[data-slot="orders"]');
  const card = orders.locator('.order-card', { has: page.getByRole('button', { name: 'Marcar: Completado (retirado)' }) });
  await card.waitFor();
  await shoot(page, 'orders');
  const code = card.getByLabel('Código del cliente');
  await code.click();
  await page.keyboard.type('50a72');
  await until('the code keeps its digits', async () => (await code.inputValue()) === '5072');
  const name = await card.locator('.order-customer').innerText();
  await card.getByRole('button', { name: 'Marcar: Completado (retirado)' }).click();
  await orders.locator('.order-card', { hasText: name }).waitFor({ state: 'detached' });
  const active = (await server.request('GET', '/api/online-store/orders?active=1', undefined, token)).json.orders;
  assert.equal(active.find((o) => o.id === 'ord-1007'), undefined, 'the order left the active list');
  await page.close();
});
