// A new cashier signs in on a fresh till in browser mode against the real
// devserver: the form, a refusal, the branch choice, the frame. Screenshots of
// each face at the smallest and the largest screen go to build/<dir>/e2e-results.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { screenSizes as sizes, shootAtSizes as shoot, startNewTill } from './support.mjs';

let till;
let app;
let browser;

before(async () => {
  till = await startNewTill();
  ({ app, browser } = till);
});

after(async () => {
  await till?.stop();
});

// Nothing of the card may be cut off or need scrolling to reach its buttons.
async function fitsWithoutScrolling(page) {
  return page.evaluate(() => document.scrollingElement.scrollHeight <= window.innerHeight + 1);
}

test('a new cashier signs in, chooses Sucursal Ñuñoa and reaches the frame', async () => {
  const page = await browser.context.newPage();
  await page.setViewportSize(sizes[0]);
  await page.goto(app.url);

  const login = page.getByLabel('Usuario o correo');
  const password = page.getByLabel('Contraseña');
  await login.waitFor();
  assert.equal(await login.evaluate((el) => el === document.activeElement), true, 'focus starts in the login field');
  assert.equal(await login.getAttribute('autocomplete'), 'username');
  assert.equal(await password.getAttribute('type'), 'password');
  assert.equal(await password.getAttribute('autocomplete'), 'current-password');
  await page.getByRole('heading', { name: 'Tallix POS' }).waitFor();
  await page.getByText('Tallix en escritorio').waitFor();
  await page.getByText('Esto no es la app instalada.', { exact: false }).waitFor();
  await page.getByText('Abre la app instalada desde el menú Inicio de Windows.').waitFor();
  for (const size of sizes) {
    await page.setViewportSize(size);
    assert.equal(await fitsWithoutScrolling(page), true, `the form fits ${size.width}x${size.height}`);
  }
  await page.setViewportSize(sizes[0]);
  await shoot(page, 'sign-in');

  // A wrong password: the server's own message, and the typed login stays.
  await login.fill('cajera');
  await password.fill('no-es-la-clave');
  await password.press('Enter');
  const refusal = page.getByRole('alert');
  await refusal.waitFor();
  assert.ok((await refusal.innerText()).trim().length > 0);
  assert.equal(await login.inputValue(), 'cajera');
  await shoot(page, 'sign-in-error');

  await password.fill('demo1234');
  await password.press('Enter');
  await page.getByRole('heading', { name: 'Elige tu sucursal' }).waitFor();
  await page.getByText('Selecciona la sucursal en la que venderás ahora.').waitFor();
  const branches = page.locator('.branch-list').getByRole('button');
  assert.deepEqual(await branches.allInnerTexts(), ['Sucursal Centro', 'Sucursal Ñuñoa']);
  for (const size of sizes) {
    await page.setViewportSize(size);
    assert.equal(await fitsWithoutScrolling(page), true, `the choice fits ${size.width}x${size.height}`);
  }
  await page.setViewportSize(sizes[0]);
  await shoot(page, 'branch-choice');

  // Back to the form and in again: the typed fields stay.
  await page.getByRole('button', { name: 'Volver al inicio de sesión' }).click();
  await login.waitFor();
  assert.equal(await login.inputValue(), 'cajera');
  assert.equal(await password.inputValue(), 'demo1234');
  await page.getByRole('button', { name: 'Ingresar' }).click();

  await page.getByRole('button', { name: 'Sucursal Ñuñoa' }).click();
  await page.getByRole('heading', { name: 'Elige tu sucursal' }).waitFor({ state: 'detached' });
  // The frame, for the chosen branch.
  await page.getByRole('navigation', { name: 'Pantallas' }).waitFor();
  await page.waitForFunction(() => document.querySelector('.nav-header-text')?.textContent?.startsWith('Sucursal Ñuñoa · '));
  assert.equal(await login.count(), 0, 'the sign-in screen is gone');
  await page.close();
});
