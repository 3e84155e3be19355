// The application frame as a cashier uses it, in browser mode against the
// devserver: the bar, a branch switch, and the shift close back to sign-in.
// Screenshots of the frame and of each dialog state go to build/.../e2e-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { screenSizes as sizes, shootAtSizes as shoot, startSignedInTill } from './support.mjs';

let till;
let server;
let app;
let browser;
let cashier;

before(async () => {
  till = await startSignedInTill('cajera');
  ({ server, app, browser, session: cashier } = till);
});

after(async () => {
  await till?.stop();
});

test('the frame: switch branch, close the shift, land on sign-in', async () => {
  const page = await browser.context.newPage();
  await page.setViewportSize(sizes[0]);
  await page.goto(app.url);

  const nav = page.getByRole('navigation', { name: 'Pantallas' });
  await nav.waitFor();
  const tabs = ['Venta', 'Pedidos', 'Devoluciones', 'Consumo', 'Gastos', 'Ajustes'];
  for (const name of tabs) await nav.getByRole('button', { name, exact: true }).waitFor();
  assert.equal(await nav.getByRole('button', { name: 'Venta', exact: true }).getAttribute('aria-current'), 'page');
  assert.equal(await nav.getByRole('button', { name: 'Panel' }).count(), 0, 'a cashier has no web-panel button');
  assert.equal(await nav.getByRole('button', { name: 'Administrar' }).count(), 0);
  const { version } = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8'));
  assert.equal(await nav.locator('.nav-header-text').innerText(), `Sucursal Centro · ${cashier.userFullName} · v${version}`);
  await shoot(page, 'frame');

  // Another slot keeps the sale slot alive behind it.
  await nav.getByRole('button', { name: 'Devoluciones', exact: true }).click();
  await page.locator('[data-slot="returns"]:not([hidden])').waitFor();
  assert.equal(await page.locator('[data-slot="pos"]').isHidden(), true);

  // The branch switch goes back to the sale slot on the new branch.
  const selector = page.getByRole('combobox', { name: 'Cambiar sucursal' });
  assert.deepEqual(await selector.locator('option').allInnerTexts(), cashier.branches.map((b) => b.name));
  await selector.selectOption({ label: 'Sucursal Ñuñoa' });
  await page.waitForFunction(() => document.querySelector('.nav-header-text')?.textContent?.startsWith('Sucursal Ñuñoa · '));
  assert.equal(await selector.inputValue(), 'br-nunoa');
  assert.equal(await nav.getByRole('button', { name: 'Venta', exact: true }).getAttribute('aria-current'), 'page');

  // The shift close: confirm, then done while the server signs out.
  await nav.getByRole('button', { name: 'Cerrar turno' }).click();
  const dialog = page.getByRole('dialog', { name: 'Cerrar turno' });
  await dialog.waitFor();
  await dialog.getByText(`${cashier.userFullName}, si hay internet subimos las ventas de este PC a Tallix`).waitFor();
  const buttons = await dialog.getByRole('button').allInnerTexts();
  assert.deepEqual(buttons, ['Resumen del turno', 'Seguir en caja', 'Guardar y cerrar']);
  await shoot(page, 'shift-close-confirm');

  // "Seguir en caja" leaves the frame as it was.
  await dialog.getByRole('button', { name: 'Seguir en caja' }).click();
  await dialog.waitFor({ state: 'detached' });
  await nav.getByRole('button', { name: 'Cerrar turno' }).click();
  await dialog.waitFor();

  await server.request('POST', '/__dev/faults', { method: 'POST', path: '/api/auth/logout', latencyMs: 1500, count: 1 });
  await dialog.getByRole('button', { name: 'Guardar y cerrar' }).click();
  await dialog.getByText('Listo. Cerrando Tallix POS…').waitFor();
  assert.equal(await dialog.getByRole('button').count(), 0);
  await shoot(page, 'shift-close-done');

  // Outside the desktop shell the till goes back to sign-in, signed out on the server too.
  await nav.waitFor({ state: 'detached' });
  await page.getByLabel('Usuario o correo').waitFor();
  const root = await page.evaluate(() => document.querySelector('main')?.className);
  assert.notEqual(root, 'work-area');
  await shoot(page, 'after-shift-close');
  await page.close();
});
