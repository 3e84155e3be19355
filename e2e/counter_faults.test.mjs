// Faults found at the counter, as a cashier meets them in browser mode against
// the devserver: own-consumption quantities that only the till's rules judge
// (no browser field checks anywhere), and a return or cash expense whose answer
// is lost after the server registered it: shown as a failure, recorded once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { screenSizes as sizes, startSignedInTill, until } from './support.mjs';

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

async function openTill() {
  const page = await browser.context.newPage();
  await page.setViewportSize(sizes[0]);
  await page.goto(app.url);
  const nav = page.getByRole('navigation', { name: 'Pantallas' });
  await nav.waitFor();
  return { page, tab: (name) => nav.getByRole('button', { name, exact: true }).click() };
}

// Whatever would let the browser judge a field with its own English bubbles.
const browserChecks = (page) =>
  page.evaluate(
    () =>
      document.querySelectorAll(
        'form:not([novalidate]), input[type="number"], input[type="email"], input[type="url"], [required], [min], [max], [step], [pattern]',
      ).length,
  );

test('own consumption: the till rounds and refuses, the browser never does', async () => {
  const { page, tab } = await openTill();
  await tab('Consumo');
  const consumption = page.locator('[data-slot="consumption"]');
  const find = consumption.getByLabel('Buscar producto');
  const choose = async (typed, name) => {
    await find.fill(typed);
    await consumption.getByRole('button', { name: new RegExp(name) }).click();
    await consumption.getByRole('heading', { name }).waitFor();
  };
  const register = async (quantity, banner) => {
    await consumption.getByLabel('Cantidad').fill(quantity);
    assert.equal(await browserChecks(page), 0);
    await consumption.getByRole('button', { name: 'Registrar consumo' }).click();
    await consumption.getByText(banner).waitFor();
  };
  const consumed = async () => (await server.request('GET', '/__dev/consumptions')).json.consumptions;

  await choose('agua mineral sin', 'Agua mineral sin gas 1,6 L');
  await register('2.7', 'Consumo registrado: Agua mineral sin gas 1,6 L');
  await until('the server has it', async () => (await consumed()).length === 1);
  assert.deepEqual((await consumed())[0].items, [{ productId: 'prod-003', quantity: 2 }]);

  await choose('agua mineral sin', 'Agua mineral sin gas 1,6 L');
  await register('0', 'Consumo registrado: Agua mineral sin gas 1,6 L');
  await until('the server has the second', async () => (await consumed()).length === 2);
  assert.deepEqual((await consumed())[1].items, [{ productId: 'prod-003', quantity: 1 }]);

  // No stock at all: the till's own words, nothing sent.
  await choose('leche cultivada', 'Leche cultivada 1 L');
  await register('1', 'Stock insuficiente: Leche cultivada 1 L');
  assert.equal((await consumed()).length, 2);
  await page.close();
});

test('a return and a cash expense whose answer is lost are shown as failures and recorded once', async () => {
  const sold = await server.request(
    'POST',
    '/api/sales',
    {
      clientSaleId: 'e2e-lost-answer',
      branchId: 'br-centro',
      registerId: 'reg-centro-1',
      paymentMethod: 'efectivo',
      items: [{ productId: 'prod-001', quantity: 5 }],
      createdAt: new Date().toISOString(),
    },
    token,
  );
  assert.equal(sold.status, 201);
  const sale = sold.json;
  const { page, tab } = await openTill();
  const lost = `No se pudo conectar con Tallix (${server.baseUrl}). Revisa internet o actualiza la app.`;
  const dropOnce = (method, path) => server.request('POST', '/__dev/faults', { method, path, dropAfterCommit: true, count: 1 });

  // ---- Devoluciones: 2 of the 5 units back; the answer never comes.
  await tab('Devoluciones');
  const returns = page.locator('[data-slot="returns"]');
  await returns.getByLabel('Buscar venta').fill(String(sale.ticketNumber));
  await returns.locator('.returns-row', { hasText: `#${sale.ticketNumber}` }).click();
  const line = returns.locator('.list-row', { hasText: 'Bebida Cola 1,5 L' });
  await line.getByRole('button', { name: 'Devolver' }).click();
  const dialog = page.getByRole('dialog', { name: 'Devolver producto' });
  await dialog.getByRole('button', { name: '2', exact: true }).click();
  assert.equal(await browserChecks(page), 0);
  await dropOnce('POST', '/api/returns');
  await dialog.getByRole('button', { name: 'Confirmar' }).click();
  await dialog.getByText(lost).waitFor();  // the dialog stays open with the failure
  assert.equal(await returns.getByText('Devolución registrada').count(), 0);
  const listed = (await server.request('GET', '/api/sales?branchId=br-centro', undefined, token)).json;
  assert.equal(listed.find((s) => s.id === sale.id).items[0].returnedQuantity, 2, 'returned once, not twice');
  await dialog.getByRole('button', { name: 'Cancelar' }).click();
  await dialog.waitFor({ state: 'hidden' });

  // ---- Gastos: the expense is registered once and the owner told once.
  await tab('Gastos');
  const expenses = page.locator('[data-slot="expenses"]');
  await expenses.getByLabel('Monto (CLP) *').fill('4000');
  await expenses.getByLabel('Motivo *').fill('Uber');
  assert.equal(await browserChecks(page), 0);
  await dropOnce('POST', '/api/cash-expenses');
  await expenses.getByRole('button', { name: 'Registrar gasto' }).click();
  await expenses.getByText(lost).waitFor();
  const notified = (await server.request('GET', '/__dev/notifications')).json.notifications;
  assert.equal(notified.filter((n) => n.kind === 'cash_expense').length, 1);
  await page.close();
});
