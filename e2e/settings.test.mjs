// The settings screen in browser mode as a cashier uses it: the session card,
// the paper width, the printer listing and test receipt that need the desktop
// app, clearing the log, a width change reaching the next sale's receipt, and
// erasing the local data after the yes/no question. Screenshots at both sizes go to build/.../e2e-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { recordPrints, shootAtSizes, startSignedInTill, until } from './support.mjs';

let till;
let app;
let browser;

before(async () => {
  till = await startSignedInTill('cajero');
  ({ app, browser } = till);
});

after(async () => {
  await till?.stop();
});

test('settings: width reaching the next sale, desktop-only tools, clearing the log and the local data', async () => {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1024, height: 600 });
  // The browser's print dialog is the platform's; record what it would print.
  const printed = await recordPrints(page);
  await page.goto(app.url);
  const nav = page.getByRole('navigation', { name: 'Pantallas' });
  await nav.waitFor();
  const search = page.getByLabel('Buscar producto o escanear código');
  const cart = page.locator('.sale-cart-lines');
  async function sellOne() {
    const before = (await printed()).length;
    await search.click();
    await page.keyboard.type('7800001200033', { delay: 10 });
    await page.keyboard.press('Enter');
    await cart.getByText('Agua mineral sin gas 1,6 L').waitFor();
    await page.keyboard.press('F3');
    await until('the receipt went to the print dialog', async () => (await printed()).length === before + 1);
    return (await printed())[before];
  }
  const widest = (text) => Math.max(...text.split('\n').map((line) => line.length));
  const narrow = await sellOne();

  await nav.getByRole('button', { name: 'Ajustes', exact: true }).click();
  const screen = page.getByRole('main', { name: 'Configuración' });
  await screen.getByRole('heading', { name: 'Configuración' }).waitFor();
  await screen.getByText('Cuenta Tallix:').waitFor();
  assert.equal(await screen.getByRole('button', { name: 'Buscar actualizaciones' }).count(), 0, 'update buttons only in the shell');

  await screen.getByLabel('Ancho de boleta').selectOption('80');
  await screen.getByText('Ancho de boleta: 80 mm').waitFor();

  await screen.getByRole('button', { name: 'Ver impresoras' }).click();
  await screen.getByText('Lista de impresoras solo en la app de escritorio (Windows).').waitFor();
  await screen.getByRole('button', { name: 'Imprimir prueba' }).click();
  await screen.getByText('Activa impresión silenciosa y usa la app Windows para prueba directa.').waitFor();

  await screen.getByRole('button', { name: 'Limpiar registros' }).click();
  await screen.getByText('Registros borrados.').waitFor();
  await screen.getByText('0 eventos registrados localmente.').waitFor();
  // The count is live: an entry written while the screen is shown (the orders
  // poll, refused once by the server, every 20 s) appears without leaving it.
  await till.server.request('POST', '/__dev/faults', { method: 'GET', path: '/api/online-store/orders*', status: 503, count: 1 });
  await screen.getByText(/^[1-9]\d* eventos registrados localmente\.$/).waitFor({ timeout: 30000 });

  await screen.getByRole('heading', { name: 'Configuración' }).scrollIntoViewIfNeeded();
  await shootAtSizes(page, 'settings');

  // The next sale's receipt has the new width, without a restart.
  await nav.getByRole('button', { name: 'Venta', exact: true }).click();
  const wide = await sellOne();
  assert.ok(widest(wide) > widest(narrow), `80 mm receipt wider than 58 mm (${widest(wide)} vs ${widest(narrow)})`);

  // "Borrar datos locales" asks the system's yes/no question first.
  await nav.getByRole('button', { name: 'Ajustes', exact: true }).click();
  let question = null;
  page.once('dialog', async (dialog) => {
    question = dialog.message();
    await dialog.accept();
  });
  await screen.getByRole('button', { name: 'Borrar datos locales' }).click();
  await screen.getByText('Datos locales borrados. Cierra sesión y vuelve a entrar para recargar el catálogo.').waitFor();
  assert.equal(
    question,
    '¿Borrar catálogo guardado, cola de ventas, borrador de caja y caché local? No afecta ventas ya sincronizadas en la plataforma.',
  );
  await page.close();
});
