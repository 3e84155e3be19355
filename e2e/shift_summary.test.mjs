// The shift's summary in the shift-close dialog, in browser mode against the
// devserver: a cash sale and a card sale, the drawer counted against the
// expected cash, at the smallest and the largest screen. Screenshots go to
// build/.../e2e-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { resultsDir, screenSizes as sizes, startSignedInTill } from './support.mjs';

let till;

before(async () => {
  till = await startSignedInTill('cajero');
});

after(async () => {
  await till?.stop();
});

// "$12.345" as a number of pesos.
const pesos = (text) => Number(text.replace(/[^0-9]/g, ''));
// Written out here: a full stop between groups of three digits, from 1.000 on.
const money = (n) => '$' + String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '.');

test('count the drawer in the shift close, at both screen sizes', async () => {
  const page = await till.browser.context.newPage();
  await page.setViewportSize(sizes[0]);
  await page.goto(till.app.url);
  const nav = page.getByRole('navigation', { name: 'Pantallas' });
  const search = page.getByLabel('Buscar producto o escanear código');
  const cart = page.locator('.sale-cart-lines');
  await search.waitFor();
  await page.locator('.sale-results .sale-row').first().waitFor();

  // One sale in cash (F3) and one by debit card (F4): only the first is cash in the drawer.
  const sell = async (barcode, name, key) => {
    await search.click();
    await page.keyboard.type(barcode, { delay: 10 });
    await page.keyboard.press('Enter');
    await cart.getByText(name).waitFor();
    const total = pesos(await page.getByTestId('sale-total').innerText());
    await page.keyboard.press(key);
    await cart.getByText('Agregá productos.', { exact: false }).waitFor();
    return total;
  };
  const cash = await sell('7800001200033', 'Agua mineral sin gas 1,6 L', 'F3');
  const card = await sell('7800001200019', 'Bebida Cola 1,5 L', 'F4');
  assert.ok(cash > 0 && card > 0);

  const dialog = page.getByRole('dialog', { name: 'Cerrar turno' });
  const summary = dialog.getByRole('region', { name: 'Resumen del turno' });
  const toggle = dialog.getByRole('button', { name: 'Resumen del turno' });
  const openingFloat = dialog.getByLabel('Fondo inicial');
  const counted = dialog.getByLabel('Efectivo contado');
  const expected = dialog.getByTestId('shift-expected');

  for (const [i, size] of sizes.entries()) {
    await page.setViewportSize(size);
    await nav.getByRole('button', { name: 'Cerrar turno' }).click();
    await dialog.waitFor();
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
    await toggle.click();
    await summary.waitFor();
    const rows = await summary.locator('.shift-summary-row').allInnerTexts();
    assert.deepEqual(rows.slice(0, 3).map((r) => r.replace(/\s+/g, ' ')), [
      `Ventas (2) ${money(cash + card)}`,
      `Efectivo (1) ${money(cash)}`,
      `Débito (1) ${money(card)}`,
    ]);

    if (i === 0) {
      // Nothing counted yet: the expected cash is the cash sale alone, and no difference shows.
      assert.equal(await expected.innerText(), money(cash));
      assert.equal(await summary.getByText(/^(Sobra|Falta|Cuadrado)/).count(), 0);
      await openingFloat.fill('20.000');
      await until(async () => (await openingFloat.inputValue()) === '20000');
    } else {
      // Opened again: the float typed before is still there.
      assert.equal(await openingFloat.inputValue(), '20000');
    }
    const due = 20000 + cash;
    await until(async () => (await expected.innerText()) === money(due));

    const cases = [
      [due - 500, 'Falta $500'],
      [due + 1250, 'Sobra $1.250'],
      [due, 'Cuadrado'],
    ];
    for (const [amount, text] of cases) {
      await counted.fill(String(amount));
      await summary.getByText(text, { exact: true }).waitFor();
    }
    // Everything the cashier needs is on the screen without scrolling.
    for (const part of [toggle, openingFloat, counted, expected, summary.getByText('Cuadrado', { exact: true })]) {
      const box = await part.boundingBox();
      assert.ok(box && box.y >= 0 && box.y + box.height <= size.height && box.x + box.width <= size.width, `in view at ${size.width}x${size.height}`);
    }
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(250);
    mkdirSync(resultsDir, { recursive: true });
    await page.screenshot({ path: join(resultsDir, `shift-summary-${size.width}x${size.height}.png`) });

    // Printing outside the desktop shell says where it prints, and the close is still offered.
    await dialog.getByRole('button', { name: 'Imprimir resumen' }).click();
    await dialog.getByText('El resumen se imprime en la app de escritorio (Windows).').waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Guardar y cerrar' }).isEnabled(), true);

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  }
  await page.close();
});

async function until(check, limitMs = 5000) {
  const end = Date.now() + limitMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}
