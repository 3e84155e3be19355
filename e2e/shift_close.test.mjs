// The shift-close dialog when work stays on this PC, in browser mode against
// the devserver: sales queued without a connection, a slow server and a sale
// the server refuses, each with its texts, buttons and keyboard behaviour.
// Screenshots of each state at both screen sizes go to build/.../e2e-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { machineOnline, recordPrints, screenSizes as sizes, shootAtSizes as shoot, startSignedInTill, until } from './support.mjs';

let till;
let server;

before(async () => {
  till = await startSignedInTill('cajero');
  server = till.server;
});

after(async () => {
  await till?.stop();
});

const faults = {
  add: async (rule) => assert.equal((await server.request('POST', '/__dev/faults', rule)).status, 201),
  clear: () => server.request('DELETE', '/__dev/faults'),
};
const deliveredSales = async () => (await server.request('GET', '/__dev/sales')).json.sales;
const tokenStillValid = async () => (await server.request('GET', '/api/auth/me', undefined, till.token)).status === 200;

// What the dialog shows: its text, and each button's label and whether it can be pressed.
async function face(dialog) {
  const buttons = [];
  for (const b of await dialog.getByRole('button').all()) buttons.push([await b.innerText(), await b.isEnabled()]);
  return { text: await dialog.locator('.shift-close-text').innerText(), buttons };
}

const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent ?? '');

test('work left on this PC: offline, slow server and refused sale', async () => {
  const page = await till.browser.context.newPage();
  await page.setViewportSize(sizes[0]);
  await recordPrints(page);
  await page.goto(till.app.url);

  const nav = page.getByRole('navigation', { name: 'Pantallas' });
  const search = page.getByLabel('Buscar producto o escanear código');
  const cart = page.locator('.sale-cart-lines');
  const dialog = page.getByRole('dialog', { name: 'Cerrar turno' });
  await search.waitFor();
  // The catalog is on this PC before the connection goes.
  await page.locator('.sale-results .sale-row').first().waitFor();

  // One cash sale by scanner and F3, on the sale screen.
  const sell = async (barcode, name) => {
    await nav.getByRole('button', { name: 'Venta', exact: true }).click();
    await search.click();
    await page.keyboard.type(barcode, { delay: 10 });
    await page.keyboard.press('Enter');
    await cart.getByText(name).waitFor();
    await page.keyboard.press('F3');
    await cart.getByText('Agregá productos.', { exact: false }).waitFor();
  };
  const goOffline = async () => {
    await faults.add({ method: '*', path: '/api/*', dropBeforeCommit: true });
    await machineOnline(page, false);
    await page.locator('.sale-header').getByText('Sin conexión').waitFor({ state: 'attached' });
  };
  const openDialogOn = async (screen) => {
    await nav.getByRole('button', { name: screen, exact: true }).click();
    await page.locator(`[data-slot]:not([hidden])[aria-label="${screen}"]`).waitFor();
    await nav.getByRole('button', { name: 'Cerrar turno' }).click();
    await dialog.waitFor();
    assert.deepEqual((await face(dialog)).buttons, [
      ['Resumen del turno', true],
      ['Seguir en caja', true],
      ['Guardar y cerrar', true],
    ]);
  };

  // Two sales without a connection stay queued on this PC.
  await goOffline();
  await sell('7800001200033', 'Agua mineral sin gas 1,6 L');
  await sell('7800001200019', 'Bebida Cola 1,5 L');
  await page.locator('.sale-header').getByText('2 pend.').waitFor();

  // Offline: Enter on the focused "Guardar y cerrar" runs the close, which stops at "blocked".
  await openDialogOn('Devoluciones');
  const closeButton = nav.getByRole('button', { name: 'Cerrar turno' });
  assert.equal(await focusedText(page), 'Guardar y cerrar');
  await page.keyboard.press('Enter');
  await dialog.getByText('Sin internet.', { exact: false }).waitFor();
  assert.deepEqual(await face(dialog), {
    text: 'Sin internet. Hay 2 operación(es) guardadas en este PC. Podés cerrar la app: se subirán a Tallix cuando vuelva la conexión.',
    buttons: [
      ['Resumen del turno', true],
      ['Seguir en caja', true],
      ['Reintentar', true],
      ['Cerrar app', true],
    ],
  });
  // The primary button has the keyboard; Tab goes round the four buttons and
  // stays inside the dialog; the focused one shows its ring.
  assert.equal(await focusedText(page), 'Cerrar app');
  const order = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    order.push(await focusedText(page));
  }
  assert.deepEqual(order, ['Resumen del turno', 'Seguir en caja', 'Reintentar', 'Cerrar app']);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focusedText(page), 'Reintentar');
  const ring = await page.evaluate(() => getComputedStyle(document.activeElement).boxShadow);
  assert.notEqual(ring, 'none', 'the focused button shows the focus ring');
  await shoot(page, 'shift-close-blocked-offline');

  // Escape is "Seguir en caja": the screen that was visible is back, and the keyboard with "Cerrar turno".
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.locator('[data-slot="returns"]').isHidden(), false);
  assert.equal(await closeButton.evaluate((el) => el === document.activeElement), true);

  // A slow server: the first sale takes longer than an attempt may last.
  await faults.clear();
  await faults.add({ method: 'POST', path: '/api/sales', latencyMs: 15000, count: 1 });
  await machineOnline(page, true);
  await openDialogOn('Devoluciones');
  await dialog.getByRole('button', { name: 'Guardar y cerrar' }).click();
  await dialog.getByText('Subiendo a Tallix lo que se pueda…').waitFor();
  assert.deepEqual(await face(dialog), {
    text: 'Subiendo a Tallix lo que se pueda…',
    buttons: [
      ['Resumen del turno', true],
      ['Seguir en caja', true],
    ],
  });
  assert.equal(await dialog.locator('.shift-close-activity').textContent(), '●●●');
  assert.equal(await focusedText(page), 'Seguir en caja');
  await shoot(page, 'shift-close-syncing');
  // The attempt ends at its limit with the sales still queued.
  await dialog.getByText('Quedan ', { exact: false }).waitFor({ timeout: 30000 });
  assert.deepEqual(await face(dialog), {
    text: 'Quedan 2 operación(es) en este PC. No hace falta esperar: están guardadas y se subirán al volver a abrir con internet.',
    buttons: [
      ['Resumen del turno', true],
      ['Seguir en caja', true],
      ['Reintentar', true],
      ['Cerrar app', true],
    ],
  });
  assert.equal(await focusedText(page), 'Cerrar app');
  await shoot(page, 'shift-close-blocked-pending');

  // "Reintentar" joins the passes still running; leaving while it syncs drops
  // its answer: the sales arrive, and the session stays open.
  await dialog.getByRole('button', { name: 'Reintentar' }).click();
  await dialog.getByRole('button', { name: 'Seguir en caja' }).click();
  await dialog.waitFor({ state: 'detached' });
  for (let i = 0; i < 60 && (await deliveredSales()).length < 2; i++) await new Promise((r) => setTimeout(r, 500));
  const sales = await deliveredSales();
  assert.equal(sales.length, 2);
  for (const s of sales) assert.equal(s.submissions, 1, `${s.clientSaleId} registered once`);
  await page.locator('.sale-header').getByText('pend.', { exact: false }).waitFor({ state: 'detached' });
  await new Promise((r) => setTimeout(r, 1000)); // room for a late answer to act, if it wrongly did
  assert.equal(await dialog.count(), 0);
  assert.equal(await nav.isVisible(), true);
  assert.equal(await tokenStillValid(), true, 'not signed out');

  // A sale the server refuses: "Ir a Venta" instead of "Reintentar".
  await goOffline();
  await sell('7800001200033', 'Agua mineral sin gas 1,6 L');
  await page.locator('.sale-header').getByText('1 pend.').waitFor();
  await faults.clear();
  await faults.add({ method: 'POST', path: '/api/sales', status: 422, body: JSON.stringify({ error: 'Producto sin stock en esta sucursal.' }), count: 1 });
  await machineOnline(page, true);
  await openDialogOn('Devoluciones');
  await dialog.getByRole('button', { name: 'Guardar y cerrar' }).click();
  await dialog.getByText('con error de sincronización', { exact: false }).waitFor();
  const failedFace = {
    text: 'Hay 1 operación(es) con error de sincronización. Siguen en este PC. Podés revisarlas o cerrar la app igual.',
    buttons: [
      ['Resumen del turno', true],
      ['Seguir en caja', true],
      ['Ir a Venta', true],
      ['Cerrar app', true],
    ],
  };
  assert.deepEqual(await face(dialog), failedFace);
  await shoot(page, 'shift-close-blocked-failed');
  await dialog.getByRole('button', { name: 'Ir a Venta' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await nav.getByRole('button', { name: 'Venta', exact: true }).getAttribute('aria-current'), 'page');
  assert.equal(await page.locator('[data-slot="pos"]').isHidden(), false);
  await until('the sale search has the keyboard', () => search.evaluate((el) => el === document.activeElement));

  // Over a sale being built the dialog has the keyboard: F3 does not sell
  // behind it, and the cart is still there after "Seguir en caja".
  await search.click();
  await page.keyboard.type('7800001200019', { delay: 10 });
  await page.keyboard.press('Enter');
  await cart.getByText('Bebida Cola 1,5 L').waitFor();
  await openDialogOn('Venta');
  await page.keyboard.press('F3');
  // A scanner read ends with Enter, which is the code's: it presses no button.
  assert.equal(await focusedText(page), 'Guardar y cerrar');
  await page.keyboard.type('7800001200033', { delay: 10 });
  await page.keyboard.press('Enter');
  await new Promise((r) => setTimeout(r, 500)); // room for a wrong reaction to show
  assert.equal(await dialog.getByRole('button', { name: 'Guardar y cerrar' }).count(), 1, 'still asking');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await cart.getByText('Bebida Cola 1,5 L').count(), 1);
  assert.equal(await cart.getByText('Agua mineral sin gas 1,6 L').count(), 0, 'nothing added behind the dialog');
  assert.equal((await deliveredSales()).length, 2);

  // "Cerrar app" outside the desktop shell closes the dialog and keeps everything.
  await openDialogOn('Venta');
  await dialog.getByRole('button', { name: 'Guardar y cerrar' }).click();
  await dialog.getByText('con error de sincronización', { exact: false }).waitFor();
  assert.deepEqual(await face(dialog), failedFace);
  await dialog.getByRole('button', { name: 'Cerrar app' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await nav.isVisible(), true);
  assert.equal(await tokenStillValid(), true, 'the server session stays');
  assert.equal((await deliveredSales()).length, 2, 'the refused sale stays on this PC');
  await page.close();
});
