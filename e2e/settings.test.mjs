// The settings screen in browser mode as a cashier uses it: the session card,
// the paper width, the printer listing and test receipt that need the desktop
// app, clearing the log, and a width change reaching the next sale's receipt. A screenshot goes to build/.../e2e-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, signedInDataHome, startApp, startBrowser, startDevServer } from './support.mjs';

const out = join(buildDir, 'e2e-results');

let server;
let app;
let browser;

before(async () => {
  mkdirSync(out, { recursive: true });
  server = await startDevServer();
  const seeded = await signedInDataHome(server, 'cajero');
  app = await startApp([], { dataHome: seeded.dataHome });
  browser = await startBrowser();
});

async function until(what, check) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`never: ${what}`);
}

after(async () => {
  await browser?.close();
  await app?.stop();
  await server?.stop();
});

test('settings: width reaching the next sale, desktop-only tools and clearing the log', async () => {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1024, height: 600 });
  // The browser's print dialog is the platform's; record what it would print.
  await page.addInitScript(() => {
    window.__printed = [];
    window.print = () => {
      window.__printed.push(document.querySelector('.print-area')?.textContent ?? '');
      setTimeout(() => window.dispatchEvent(new Event('afterprint')), 0);
    };
  });
  await page.goto(app.url);
  const nav = page.getByRole('navigation', { name: 'Pantallas' });
  await nav.waitFor();
  const search = page.getByLabel('Buscar producto o escanear código');
  const cart = page.locator('.sale-cart-lines');
  const printed = () => page.evaluate(() => window.__printed);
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

  await screen.getByRole('heading', { name: 'Configuración' }).scrollIntoViewIfNeeded();
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(out, 'settings-1024x600.png') });

  // The next sale's receipt has the new width, without a restart.
  await nav.getByRole('button', { name: 'Venta', exact: true }).click();
  const wide = await sellOne();
  assert.ok(widest(wide) > widest(narrow), `80 mm receipt wider than 58 mm (${widest(wide)} vs ${widest(narrow)})`);
  await page.close();
});
